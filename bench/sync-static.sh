#!/usr/bin/env bash
# skills sync against a registry that answers as fast as a static file server
# (bench/static-registry.py: the dev registry's answers recorded once, then
# sent from memory), so that the figures measure the program and not the dev
# registry's handlers:
#   1. the unchanged sync of 10,000 skills against one curl of the list;
#   2. the first sync of 100 skills, no latency (the project and the record of
#      what the sync wrote removed before each run).
# With a second build folder OLD_BUILD, its program runs beside the new one in
# the same hyperfine rounds (the order alternating), for before/after figures
# on a busy machine. With valgrind and strace, each case also gets the
# instructions of the main thread and of all threads, and the system calls.
# Targets (the verdict ends the output): A, the unchanged sync within 2 x one
# curl of the list; B, the first sync of 100 skills a quarter faster than the
# 58 ms measured before (at most 43.5 ms on a quiet machine) and, with
# OLD_BUILD, at most 0.75 x the old program's in the same rounds.
# Usage: bench/sync-static.sh BUILD_DIR [OLD_BUILD]
# SYNC_STATIC_LARGE (10000) and SYNC_STATIC_SMALL (100) set the two counts,
# SYNC_STATIC_RUNS (20) the runs per command.
set -euo pipefail
build=$(cd "${1:?usage: bench/sync-static.sh BUILD_DIR [OLD_BUILD]}" && pwd)
old=""
[ $# -ge 2 ] && old=$(cd "$2" && pwd)/velmor-registry
vr=$build/velmor-registry
devreg=$build/tools/dev-registry/dev-registry
static=$(cd "$(dirname "$0")" && pwd)/static-registry.py
large_count=${SYNC_STATIC_LARGE:-10000}
small_count=${SYNC_STATIC_SMALL:-100}
runs=${SYNC_STATIC_RUNS:-20}
token=bench-static-token
latency=0 # for start_registry

# shellcheck source=bench/registry.bash
. "$(dirname "$0")/registry.bash"
bench_workdir vr-sync-static
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "load average at start: $(load) on $(nproc) cores"

# Records COUNT generated skills from a dev registry into $work/rec-COUNT and
# serves them; sets REPLY to the static server's URL.
static_registry() {
  local count=$1
  "$devreg" --generate "$work/fixtures-$count" --count "$count" >/dev/null
  start_registry "$devreg" "$work/fixtures-$count" "$work/dev-$count.out"
  python3 "$static" record "$REPLY" "$token" "$work/rec-$count"
  kill "${bench_registry_pids[-1]}"
  python3 "$static" serve "$work/rec-$count" >"$work/static-$count.out" 2>&1 &
  bench_registry_pids+=($!)
  REPLY=""
  for _ in $(seq 1 600); do
    REPLY=$(sed -n 's/^listening on //p' "$work/static-$count.out")
    [ -n "$REPLY" ] && return 0
    sleep 0.1
  done
  echo "bench: the static registry did not start" >&2
  exit 1
}

# Instructions (valgrind) and system calls (strace) of one run of "$@", each
# after the command PREPARE (a word; "true" for none).
counts() {
  local prepare=$1
  shift
  if command -v valgrind >/dev/null; then
    $prepare
    valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/cg.%p" "$@" >/dev/null 2>"$work/cg.err"
    local main total
    main=$(for f in "$work"/cg.*; do case $f in *-0[2-9] | *-[1-9]*) ;; *) sed -n 's/^summary: //p' "$f" ;; esac; done | head -1)
    total=$(sed -n 's/.*I *refs: *//p' "$work/cg.err" | tr -d ,)
    echo "  instructions: ${total:-?} in all, ${main:-?} on the main thread"
    rm -f "$work"/cg.*
  fi
  if command -v strace >/dev/null; then
    $prepare
    strace -f -c -o "$work/strace.txt" "$@" >/dev/null
    echo "  system calls: $(awk '$NF == "total" { print $(NF-2) }' "$work/strace.txt")"
  fi
}

export HOME=$work/home

echo
echo "== unchanged sync of $large_count skills against one curl of the list"
static_registry "$large_count"
url=$REPLY
login_to "$url"
project=$work/project-large
mkdir -p "$project"
"$vr" skills sync "$project" --mode codex >/dev/null
sync
cmds=(-n "sync (new)" "$vr skills sync $project --mode codex")
[ -n "$old" ] && cmds+=(-n "sync (old)" "$old skills sync $project --mode codex")
cmds+=(-n "curl list once" "curl -s -o /dev/null -H 'Authorization: Bearer $token' '$url/gateway/api/v1/skills?enabled=true'")
hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/large.json" "${cmds[@]}"
echo "new:"
counts true "$vr" skills sync "$project" --mode codex
if [ -n "$old" ]; then
  echo "old:"
  counts true "$old" skills sync "$project" --mode codex
fi

echo
echo "== first sync of $small_count skills, no latency"
static_registry "$small_count"
url=$REPLY
login_to "$url"
project=$work/project-small
mkdir -p "$project"
fresh="rm -rf $project/.agents $HOME/.velmor-registry/state"
cmds=(-n "first sync (new)" "$vr skills sync $project --mode codex")
[ -n "$old" ] && cmds+=(-n "first sync (old)" "$old skills sync $project --mode codex")
hyperfine -N --warmup 3 --runs "$runs" --prepare "$fresh" --export-json "$work/small.json" "${cmds[@]}"
fresh_run() { rm -rf "$project/.agents" "$HOME/.velmor-registry/state"; }
echo "new:"
counts fresh_run "$vr" skills sync "$project" --mode codex
if [ -n "$old" ]; then
  echo "old:"
  counts fresh_run "$old" skills sync "$project" --mode codex
fi

echo
echo "load average at end: $(load)"
echo "== verdict"
python3 - "$work/large.json" "$work/small.json" "$large_count" "$small_count" "$(cut -d' ' -f1 /proc/loadavg)" <<'PY'
import json, sys
def medians(path):
    return {x["command"]: x for x in json.load(open(path))["results"]}
large, small = medians(sys.argv[1]), medians(sys.argv[2])
load = float(sys.argv[5])
curl = large["curl list once"]["median"]
# A: the unchanged sync within 2 x one curl of the list.
for name in ("sync (new)", "sync (old)"):
    if name in large:
        r = large[name]
        ratio = r["median"] / curl
        print(f"A. unchanged sync of {sys.argv[3]}, {name}: {r['median'] * 1000:.1f} ms "
              f"(CPU {(r['user'] + r['system']) * 1000:.1f} ms) vs one curl of the list {curl * 1000:.1f} ms "
              f"(CPU {(large['curl list once']['user'] + large['curl list once']['system']) * 1000:.1f} ms): "
              f"{ratio:.2f} x (target 2 x): {'met' if ratio <= 2 else 'MISSED'}")
# B: the first sync of 100 skills a quarter faster than the 58 ms measured
# before this work (<= 43.5 ms), and side by side a quarter under the old.
new = small["first sync (new)"]
target = 0.058 * 0.75
print(f"B. first sync of {sys.argv[4]}, new: {new['median'] * 1000:.1f} ms (CPU {(new['user'] + new['system']) * 1000:.1f} ms), "
      f"target {target * 1000:.1f} ms (a quarter under 58 ms): {'met' if new['median'] <= target else 'MISSED'}")
if "first sync (old)" in small:
    old = small["first sync (old)"]
    ratio = new["median"] / old["median"]
    print(f"B. first sync of {sys.argv[4]}, old: {old['median'] * 1000:.1f} ms (CPU {(old['user'] + old['system']) * 1000:.1f} ms); "
          f"new / old {ratio:.2f} (target 0.75): {'met' if ratio <= 0.75 else 'MISSED'}")
if load > 1.5:
    print(f"load average {load:.2f}: the wall times wait for a core, judge by CPU time, instructions and system calls")
PY
