#!/usr/bin/env bash
# skills sync against the dev registry with 1000 generated skills (a 4 KB
# SKILL.md body and three supporting files each) and 20 ms of latency on every
# request:
#   1. a first sync into an empty project (wall time and peak memory);
#   2. a second sync with nothing to do, side by side with one curl fetch of the
#      skill list: plain (the target's reference), offering gzip only as the
#      program does (the dev registry then compresses every answer on the fly),
#      and with --compressed (every encoding curl knows) (hyperfine).
# Targets: first sync within 1.10 x the ideal (n / 5 x latency) and under 64 MB
# of peak memory; the unchanged sync within 2 x one plain curl of the list.
# Usage: bench/sync.sh BUILD_DIR   (a build with velmor-registry and dev-registry)
set -euo pipefail
build=$(cd "${1:?usage: bench/sync.sh BUILD_DIR}" && pwd)
vr=$build/velmor-registry
devreg=$build/tools/dev-registry/dev-registry
count=${SYNC_BENCH_SKILLS:-1000}
latency=${SYNC_BENCH_LATENCY_MS:-20}
token=bench-static-token

work=$(mktemp -d "${TMPDIR:-/tmp}/vr-sync-bench.XXXXXX")
registry_pid=""
cleanup() {
  if [ -n "$registry_pid" ]; then kill "$registry_pid" 2>/dev/null || true; wait "$registry_pid" 2>/dev/null || true; fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$devreg" --generate "$work/fixtures" --count "$count" >/dev/null
"$devreg" --fixtures "$work/fixtures" --preload --static-token "$token" --latency-ms "$latency" >"$work/registry.out" 2>&1 &
registry_pid=$!
url=""
for _ in $(seq 1 100); do
  url=$(sed -n 's/^listening on //p' "$work/registry.out")
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "bench: the dev registry did not start" >&2; exit 1; }

export HOME=$work/home
mkdir -p "$HOME/.velmor-registry" "$work/project"
printf 'registry:\n  base_url: %s\nlocal:\n  credentials:\n    file_only: true\n' "$url" >"$HOME/.velmor-registry/config.yaml"
login() {
  local now
  now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  printf '{"velmor-registry:%s":"{\\"last_update\\":\\"%s\\",\\"access_token\\":\\"%s\\",\\"refresh_token\\":\\"x\\",\\"scope\\":\\"skills-read\\"}"}' \
    "$url" "$now" "$token" >"$HOME/.velmor-registry/credentials.json"
  chmod 600 "$HOME/.velmor-registry/credentials.json"
}
login

ideal=$(awk -v n="$count" -v l="$latency" 'BEGIN { printf "%.2f", n / 5 * l / 1000 }')
echo "skills: $count, latency per request: ${latency} ms, ideal first sync (n/5 x latency): ${ideal} s"

echo
echo "== first sync into an empty project (3 runs)"
: >"$work/first.txt"
for run in 1 2 3; do
  chmod -R u+w "$work/project" 2>/dev/null || true
  rm -rf "$work/project/.agents"
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$vr" skills sync "$work/project" --mode codex >/dev/null
  read -r secs kb <"$work/time.txt"
  echo "$secs $kb" >>"$work/first.txt"
  awk -v s="$secs" -v kb="$kb" -v ideal="$ideal" -v run="$run" \
    'BEGIN { printf "run %d: %.2f s (%.2fx ideal), peak RSS %.1f MB\n", run, s, s / ideal, kb / 1024 }'
done

echo
echo "== second sync, nothing to do, against one curl of the list"
login
hyperfine --warmup 2 --runs 10 -N --export-json "$work/second.json" \
  -n "skills sync (unchanged)" "$vr skills sync $work/project --mode codex" \
  -n "curl list once" "curl -s -o /dev/null -H 'Authorization: Bearer $token' '$url/gateway/api/v1/skills?enabled=true'" \
  -n "curl gzip list once" \
  "curl -s --compressed -o /dev/null -H 'Accept-Encoding: gzip' -H 'Authorization: Bearer $token' '$url/gateway/api/v1/skills?enabled=true'" \
  -n "curl --compressed list once" \
  "curl -s --compressed -o /dev/null -H 'Authorization: Bearer $token' '$url/gateway/api/v1/skills?enabled=true'"

echo
echo "== verdict"
python3 - "$work/first.txt" "$work/second.json" "$ideal" <<'PY'
import json, statistics, sys
first = [tuple(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
ideal = float(sys.argv[3])
secs = statistics.median(s for s, _ in first)
peak = max(kb for _, kb in first) / 1024
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[2]))["results"]}
ratio = r["skills sync (unchanged)"] / r["curl list once"]
def verdict(ok):
    return "met" if ok else "MISSED"
print(f"first sync: median {secs:.2f} s = {secs / ideal:.2f} x ideal (target 1.10 x): {verdict(secs <= 1.10 * ideal)}")
print(f"first sync: peak RSS {peak:.1f} MB (target under 64 MB): {verdict(peak < 64)}")
print(f"unchanged sync: {ratio:.2f} x one curl of the list (target 2 x): {verdict(ratio <= 2)}")
PY
