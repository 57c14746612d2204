#!/usr/bin/env bash
# Two builds side by side, in the same time window: start-up of `-v` and
# `skills show` (bench/startup.sh's scenario) and `skills sync` of 1000 skills
# at 20 ms of latency (bench/sync.sh's scenario), old and new interleaved so
# that the machine's load falls on both alike. For a before/after comparison
# of a change on a busy machine, where absolute wall times of separate runs
# are not comparable.
#
#   bench/compare.sh OLD_BUILD NEW_BUILD
#
# Both are bench-preset build folders (velmor-registry, bench/startup_empty_main,
# tools/dev-registry/dev-registry). One dev registry, NEW_BUILD's, serves both.
# Knobs (environment): COMPARE_ROUNDS (default 5) rounds of hyperfine, each
# running every command with the order reversed on every other round;
# COMPARE_FIRST_RUNS (default 6) first syncs per build, alternating old and new;
# SYNC_BENCH_SKILLS (1000) and SYNC_BENCH_LATENCY_MS (20) as in bench/sync.sh.
#
# Prints, per scenario: the median wall time of each build (the median of the
# round medians), the ratio new / old (the median of the per-round ratios),
# CPU time (user + sys), and, with valgrind, instructions executed; with
# strace, the flushes to disk (fsync, fdatasync) of one sync of each build.
set -euo pipefail

if [ $# -lt 2 ]; then
  # scripts/bench runs every bench/*.sh with one build folder: nothing to compare then.
  echo "compare.sh: needs two build folders (bench/compare.sh OLD_BUILD NEW_BUILD); skipped"
  exit 0
fi
old=$(cd "${1:?usage: bench/compare.sh OLD_BUILD NEW_BUILD}" && pwd)
new=$(cd "${2:?usage: bench/compare.sh OLD_BUILD NEW_BUILD}" && pwd)
rounds=${COMPARE_ROUNDS:-5}
first_runs=${COMPARE_FIRST_RUNS:-6}
count=${SYNC_BENCH_SKILLS:-1000}
latency=${SYNC_BENCH_LATENCY_MS:-20}
token=bench-static-token
for b in "$old" "$new"; do
  for f in velmor-registry bench/startup_empty_main tools/dev-registry/dev-registry; do
    [ -x "$b/$f" ] || { echo "compare.sh: missing $b/$f (build the bench preset)" >&2; exit 2; }
  done
done

# shellcheck source=bench/registry.bash
. "$(dirname "$0")/registry.bash"
bench_workdir vr-compare
load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "old: $old"
echo "new: $new"
echo "load average at start: $(load) on $(nproc) cores"

# hyperfine over ROUNDS rounds; every round runs all the named commands, in
# reverse order on even rounds. Arguments: tag, then name/command pairs.
rounds_of() {
  local tag=$1 runs=$2 warmup=$3
  shift 3
  local names=() cmds=()
  while [ $# -gt 0 ]; do names+=("$1"); cmds+=("$2"); shift 2; done
  for r in $(seq "$rounds"); do
    local args=() idx
    idx=$(seq 0 $((${#cmds[@]} - 1)))
    [ $((r % 2)) -eq 0 ] && idx=$(echo "$idx" | tac)
    for i in $idx; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
    # (stderr kept aside: on a busy machine hyperfine warns of outliers on every round)
    hyperfine -N --warmup "$warmup" --runs "$runs" --export-json "$work/$tag.$r.json" "${args[@]}" \
      >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
    echo "  round $r/$rounds done, load $(load)"
  done
}

# Table of a rounds_of series: name of the old and new command per row.
table() {
  python3 - "$work" "$1" "$rounds" "${@:2}" <<'PY'
import json, statistics as st, sys
work, tag, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
pairs = [sys.argv[i:i + 3] for i in range(4, len(sys.argv), 3)]  # label, old name, new name
res = []
for r in range(1, rounds + 1):
    res.append({x["command"]: x for x in json.load(open(f"{work}/{tag}.{r}.json"))["results"]})
ms = lambda v: v * 1000
print("| Scenario | Old median (ms) | New median (ms) | New / old (wall) | Old CPU (ms) | New CPU (ms) | New / old (CPU) | Per-round ratios (wall) |")
print("|:---|---:|---:|---:|---:|---:|---:|:---|")
for label, o, n in pairs:
    om = [x[o]["median"] for x in res]
    nm = [x[n]["median"] for x in res]
    oc = [x[o]["user"] + x[o]["system"] for x in res]
    nc = [x[n]["user"] + x[n]["system"] for x in res]
    ratios = [b / a for a, b in zip(om, nm)]
    cratios = [b / a for a, b in zip(oc, nc)]
    print(f"| {label} | {ms(st.median(om)):.2f} | {ms(st.median(nm)):.2f} | {st.median(ratios):.3f} | "
          f"{ms(st.median(oc)):.2f} | {ms(st.median(nc)):.2f} | {st.median(cratios):.3f} | "
          + ", ".join(f"{x:.3f}" for x in ratios) + " |")
PY
}

instructions() {  # instructions executed by one run (valgrind's count)
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | sed -n 's/.*refs: *//p' | tr -d ,
}

peak_kb() {  # median peak RSS of 15 runs
  local runs=()
  for _ in $(seq 15); do
    /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1 || true
    runs+=("$(tail -1 "$work/rss")")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 8p
}

# ---------------------------------------------------------------- start-up
echo
echo "== start-up (bench/startup.sh's configuration; $rounds rounds of 50 runs per command)"
export HOME="$work/home"
mkdir -p "$HOME/.velmor-registry"
cat >"$HOME/.velmor-registry/config.yaml" <<'YAML'
# Bench configuration
registry:
  base_url: https://registry.example.com
local:
  skills:
    mode: codex
    skip_ids:
      - one
      - two
YAML
rounds_of startup 50 10 \
  "old empty main" "$old/bench/startup_empty_main" "new empty main" "$new/bench/startup_empty_main" \
  "old -v" "$old/velmor-registry -v" "new -v" "$new/velmor-registry -v" \
  "old skills show" "$old/velmor-registry skills show" "new skills show" "$new/velmor-registry skills show"
echo
table startup "empty main (baseline)" "old empty main" "new empty main" \
  "\`velmor-registry -v\`" "old -v" "new -v" \
  "\`velmor-registry skills show\`" "old skills show" "new skills show"
echo
echo "| Command | Old peak RSS (KiB) | New peak RSS (KiB) | Old instructions | New instructions | New − old |"
echo "|:---|---:|---:|---:|---:|---:|"
for c in "bench/startup_empty_main" "velmor-registry -v" "velmor-registry skills show"; do
  # shellcheck disable=SC2086
  ro=$(peak_kb $old/$c); rn=$(peak_kb $new/$c)
  io=-; in=-; d=-
  if command -v valgrind >/dev/null; then
    # shellcheck disable=SC2086
    io=$(instructions $old/$c); in=$(instructions $new/$c); d=$((in - io))
  fi
  echo "| \`${c#bench/}\` | $ro | $rn | $io | $in | $d |"
done

# ---------------------------------------------------------------- sync
echo
"$new/tools/dev-registry/dev-registry" --generate "$work/fixtures" --count "$count" >/dev/null
start_registry "$new/tools/dev-registry/dev-registry" "$work/fixtures" "$work/registry.out"
url=$REPLY
export HOME="$work/synchome"
mkdir -p "$work/project-old" "$work/project-new"
login() { login_to "$url"; }
login
ideal=$(awk -v n="$count" -v l="$latency" 'BEGIN { printf "%.2f", n / 5 * l / 1000 }')

echo "== first sync of $count skills, ${latency} ms per request (ideal ${ideal} s); $first_runs runs per build, alternating"
: >"$work/first.txt"
for run in $(seq "$first_runs"); do
  order="old new"
  [ $((run % 2)) -eq 0 ] && order="new old"
  for which in $order; do
    b=$old
    [ "$which" = new ] && b=$new
    chmod -R u+w "$work/project-$which" 2>/dev/null || true
    rm -rf "$work/project-$which/.agents"
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$b/velmor-registry" skills sync "$work/project-$which" --mode codex >/dev/null
    read -r secs user sys kb <"$work/time.txt"
    echo "$which $run $secs $user $sys $kb" >>"$work/first.txt"
    printf '  run %d %s: %.2f s, CPU %.2f s, peak RSS %.1f MB, load %s\n' "$run" "$which" "$secs" \
      "$(echo "$user + $sys" | bc)" "$(echo "scale=1; $kb / 1024" | bc)" "$(load)"
  done
done
echo
python3 - "$work/first.txt" "$ideal" <<'PY'
import statistics as st, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
ideal = float(sys.argv[2])
by = {w: {int(r[1]): (float(r[2]), float(r[3]) + float(r[4]), int(r[5])) for r in rows if r[0] == w} for w in ("old", "new")}
runs = sorted(by["old"])
wall = {w: [by[w][i][0] for i in runs] for w in by}
cpu = {w: [by[w][i][1] for i in runs] for w in by}
rss = {w: max(by[w][i][2] for i in runs) / 1024 for w in by}
ratios = [by["new"][i][0] / by["old"][i][0] for i in runs]
print("| Scenario | Old median (s) | New median (s) | New / old (wall) | Old CPU (s) | New CPU (s) | New / old (CPU) | Peak RSS old / new (MB) |")
print("|:---|---:|---:|---:|---:|---:|---:|---:|")
print(f"| first sync | {st.median(wall['old']):.2f} ({st.median(wall['old']) / ideal:.2f} × ideal) | "
      f"{st.median(wall['new']):.2f} ({st.median(wall['new']) / ideal:.2f} × ideal) | {st.median(ratios):.3f} | "
      f"{st.median(cpu['old']):.2f} | {st.median(cpu['new']):.2f} | {st.median(cpu['new']) / st.median(cpu['old']):.3f} | "
      f"{rss['old']:.1f} / {rss['new']:.1f} |")
PY

echo
echo "== unchanged sync against one curl of the list ($rounds rounds of 10 runs per command)"
login
curl_cmd="curl -s -o /dev/null -H 'Authorization: Bearer $token' '$url/gateway/api/v1/skills?enabled=true'"
rounds_of unchanged 10 2 \
  "old unchanged" "$old/velmor-registry skills sync $work/project-old --mode codex" \
  "new unchanged" "$new/velmor-registry skills sync $work/project-new --mode codex" \
  "curl list once" "$curl_cmd"
echo
table unchanged "unchanged sync" "old unchanged" "new unchanged"
python3 - "$work" "$rounds" <<'PY'
import json, statistics as st, sys
work, rounds = sys.argv[1], int(sys.argv[2])
res = [{x["command"]: x for x in json.load(open(f"{work}/unchanged.{r}.json"))["results"]} for r in range(1, rounds + 1)]
for w in ("old", "new"):
    ratios = [x[f"{w} unchanged"]["median"] / x["curl list once"]["median"] for x in res]
    curl = st.median(x["curl list once"]["median"] for x in res) * 1000
    print(f"{w}: unchanged sync / one curl of the list (curl median {curl:.2f} ms): median {st.median(ratios):.2f} × "
          f"(per round " + ", ".join(f"{r:.2f}" for r in ratios) + "; target 2 ×)")
PY
if command -v valgrind >/dev/null; then
  io=$(instructions "$old/velmor-registry" skills sync "$work/project-old" --mode codex)
  in=$(instructions "$new/velmor-registry" skills sync "$work/project-new" --mode codex)
  echo "unchanged sync, instructions executed: old $io, new $in, new − old $((in - io))"
fi

# System calls, and among them the flushes to disk that CPU and instruction
# counts do not show: strace's count (all threads) for one sync of each build.
if command -v strace >/dev/null; then
  echo
  echo "== system calls per sync (strace -f -c -w: wall time inside the calls, inflated by strace)"
  flushes() {
    strace -f -c -w -o "$work/strace.txt" "$@" >/dev/null
    awk '$NF == "total" { total = $4 }
         $NF == "fsync" || $NF == "fdatasync" { f = f sprintf(", %s %s (%s s)", $NF, $4, $2) }
         END { printf "%s system calls%s\n", total, (f == "" ? ", no fsync" : f) }' "$work/strace.txt"
  }
  for which in old new; do
    b=$old
    [ "$which" = new ] && b=$new
    login
    echo "  $which unchanged sync: $(flushes "$b/velmor-registry" skills sync "$work/project-$which" --mode codex)"
    chmod -R u+w "$work/project-$which" 2>/dev/null || true
    rm -rf "$work/project-$which/.agents"
    echo "  $which first sync:     $(flushes "$b/velmor-registry" skills sync "$work/project-$which" --mode codex)"
  done
fi
echo
echo "load average at end: $(load)"
