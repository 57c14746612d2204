#!/usr/bin/env bash
# skills sync against the dev registry with 1000 generated skills (a 4 KB
# SKILL.md body and three supporting files each) and 20 ms of latency on every
# request:
#   1. a first sync into an empty project (wall time and peak memory);
#   2. a second sync with nothing to do, side by side with one curl fetch of the
#      skill list: plain (the target's reference), offering gzip only as the
#      program does (the dev registry then compresses every answer on the fly),
#      and with --compressed (every encoding curl knows) (hyperfine).
#   3. the same unchanged sync with 10,000 skills (a second dev registry; its
#      first sync runs without latency), against one plain curl of its list.
# Targets: first sync within 1.05 x the ideal (n / 5 x latency) and under 64 MB
# of peak memory; the unchanged sync within 2 x one plain curl of the list, with
# 1000 and with 10,000 skills.
# Usage: bench/sync.sh BUILD_DIR   (a build with velmor-registry and dev-registry)
# SYNC_BENCH_LARGE=0 leaves out the 10,000-skill case (SYNC_BENCH_LARGE_SKILLS
# sets its count).
set -euo pipefail
build=$(cd "${1:?usage: bench/sync.sh BUILD_DIR}" && pwd)
vr=$build/velmor-registry
devreg=$build/tools/dev-registry/dev-registry
count=${SYNC_BENCH_SKILLS:-1000}
latency=${SYNC_BENCH_LATENCY_MS:-20}
token=bench-static-token

large=${SYNC_BENCH_LARGE:-1}
large_count=${SYNC_BENCH_LARGE_SKILLS:-10000}

# shellcheck source=bench/registry.bash
. "$(dirname "$0")/registry.bash"
bench_workdir vr-sync-bench

"$devreg" --generate "$work/fixtures" --count "$count" >/dev/null
start_registry "$devreg" "$work/fixtures" "$work/registry.out"
url=$REPLY

export HOME=$work/home
mkdir -p "$work/project"
login() { login_to "$url"; }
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
echo "== the same $count content requests from curl, five in flight over kept-alive connections (3 runs)"
# What any client gets from this registry and machine: the server's own time
# per request and the wake-ups around each latency come on top of the ideal.
curl -s -H "Authorization: Bearer $token" "$url/gateway/api/v1/skills?enabled=true" |
  python3 -c 'import json, sys
for s in json.load(sys.stdin)["skills"]:
    print("url = \"" + sys.argv[1] + "/gateway/api/v1/skills/" + s["id"] + "/content\"")
    print("output = \"/dev/null\"")' "$url" >"$work/contents.curl"
: >"$work/floor.txt"
for run in 1 2 3; do
  /usr/bin/time -f "%e" -o "$work/time.txt" curl -s --no-progress-meter -Z --parallel-max 5 -H "Authorization: Bearer $token" \
    -H 'Accept-Encoding: gzip' -K "$work/contents.curl"
  cat "$work/time.txt" >>"$work/floor.txt"
  awk -v s="$(cat "$work/time.txt")" -v ideal="$ideal" -v run="$run" \
    'BEGIN { printf "run %d: %.2f s (%.2fx ideal)\n", run, s, s / ideal }'
done

echo
echo "== second sync, nothing to do, against one curl of the list"
login
# The skills written above reach the disk first: the kernel's writeback of thousands of new files
# would otherwise run during the timed runs (a user's unchanged sync finds them long written).
sync
hyperfine --warmup 2 --runs 10 -N --export-json "$work/second.json" \
  -n "skills sync (unchanged)" "$vr skills sync $work/project --mode codex" \
  -n "curl list once" "curl -s -o /dev/null -H 'Authorization: Bearer $token' '$url/gateway/api/v1/skills?enabled=true'" \
  -n "curl gzip list once" \
  "curl -s --compressed -o /dev/null -H 'Accept-Encoding: gzip' -H 'Authorization: Bearer $token' '$url/gateway/api/v1/skills?enabled=true'" \
  -n "curl --compressed list once" \
  "curl -s --compressed -o /dev/null -H 'Authorization: Bearer $token' '$url/gateway/api/v1/skills?enabled=true'"

if [ "$large" != 0 ]; then
  echo
  echo "== second sync of $large_count skills, nothing to do, against one curl of the list"
  "$devreg" --generate "$work/fixtures-large" --count "$large_count" >/dev/null
  start_registry "$devreg" "$work/fixtures-large" "$work/registry-large.out"
  large_url=$REPLY
  mkdir -p "$work/project-large"
  login_to "$large_url"
  # The first sync without latency (it only sets up the unchanged case).
  curl -s -o /dev/null -X POST -d '{"latency_ms":0}' "$large_url/_dev/knobs"
  "$vr" skills sync "$work/project-large" --mode codex >/dev/null
  sync
  curl -s -o /dev/null -X POST -d "{\"latency_ms\":$latency}" "$large_url/_dev/knobs"
  hyperfine --warmup 2 --runs 10 -N --export-json "$work/large.json" \
    -n "skills sync (unchanged, $large_count)" "$vr skills sync $work/project-large --mode codex" \
    -n "curl list once ($large_count)" \
    "curl -s -o /dev/null -H 'Authorization: Bearer $token' '$large_url/gateway/api/v1/skills?enabled=true'"
fi

echo
echo "== verdict"
python3 - "$work/first.txt" "$work/second.json" "$ideal" "$work/large.json" "$large_count" "$work/floor.txt" <<'PY'
import json, os, statistics, sys
first = [tuple(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
ideal = float(sys.argv[3])
secs = statistics.median(s for s, _ in first)
peak = max(kb for _, kb in first) / 1024
floor = statistics.median(float(l) for l in open(sys.argv[6]) if l.strip())
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[2]))["results"]}
ratio = r["skills sync (unchanged)"] / r["curl list once"]
def verdict(ok):
    return "met" if ok else "MISSED"
print(f"first sync: median {secs:.2f} s = {secs / ideal:.3f} x ideal (target 1.05 x): {verdict(secs <= 1.05 * ideal)}")
print(f"  curl, the same requests five at a time: median {floor:.2f} s = {floor / ideal:.3f} x ideal; "
      f"the sync takes {secs / floor:.3f} x curl's time")
print(f"first sync: peak RSS {peak:.1f} MB (target under 64 MB): {verdict(peak < 64)}")
print(f"unchanged sync: {ratio:.2f} x one curl of the list (target 2 x): {verdict(ratio <= 2)}")
if os.path.exists(sys.argv[4]):
    n = sys.argv[5]
    r = {x["command"]: x for x in json.load(open(sys.argv[4]))["results"]}
    sync, curl = r[f"skills sync (unchanged, {n})"], r[f"curl list once ({n})"]
    ratio = sync["median"] / curl["median"]
    print(f"unchanged sync of {n}: {sync['median'] * 1000:.1f} ms (CPU {(sync['user'] + sync['system']) * 1000:.1f} ms) "
          f"vs one curl of the list {curl['median'] * 1000:.1f} ms: {ratio:.2f} x (target 2 x): {verdict(ratio <= 2)}")
PY
