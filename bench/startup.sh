#!/usr/bin/env bash
# Start-up time and peak memory of `velmor-registry -v`, `skills show`,
# `completion bash` and `configure --help` against an empty main built and
# linked the same way (bench/startup_empty_main.cpp: vrlib, the C++ runtime
# inside), the baseline of the targets. The bare process (the empty main as a
# usual C++ program, shared C++ runtime) is shown for scale.
#
#   bench/startup.sh <build dir>     (scripts/bench passes build/bench)
#
# Targets: median time within 1 ms of the empty main, peak RSS within 2 MB.
set -euo pipefail

build=${1:?usage: bench/startup.sh <build dir>}
vr="$build/velmor-registry"
empty="$build/bench/startup_empty_main"
bare="$build/bench/startup_bare_main"
for f in "$vr" "$empty" "$bare"; do
  [ -x "$f" ] || { echo "startup.sh: missing $f (build the bench preset)" >&2; exit 2; }
done

# The baseline only means something when it loads what the program loads.
# The loader itself is left out: it runs every dynamic program, and the program names it only for
# the unwinder's _dl_find_object, which the static libgcc calls.
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v '^ld-linux' | sort; }
if ! diff <(needed "$vr") <(needed "$empty") >/dev/null; then
  echo "warning: the program and the empty main load different libraries:" >&2
  diff <(needed "$vr") <(needed "$empty") | sed -n 's/^> /  empty main only: /p; s/^< /  program only: /p' >&2 || true
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# The start-up code placed together between its two markers (cmake/startup-order.txt), which the
# program maps with one call at start: a build linked without the order loses that.
marker() { nm "$vr" | awk -v n="$1" '$3 == n { print $1 }'; }
code_begin=$(marker vrStartupCodeBegin)
code_end=$(marker vrStartupCodeEnd)
if [ -n "$code_begin" ] && [ -n "$code_end" ] && [ $((16#$code_end - 16#$code_begin)) -gt 0 ] &&
  [ $((16#$code_end - 16#$code_begin)) -le 1048576 ]; then
  echo "start-up code placed together: $(((16#$code_end - 16#$code_begin) / 1024)) KiB between its markers"
else
  echo "warning: the start-up code is not placed between its markers (a link without cmake/startup-order.txt)" >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A fresh home with a small configuration (never contacted), so `skills show` has something to
# read and nothing of the user's is touched.
export HOME="$work/home"
mkdir -p "$HOME/.velmor-registry"
cat > "$HOME/.velmor-registry/config.yaml" <<'YAML'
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

names=("empty main" "bare process" "velmor-registry -v")
cmds=("$empty" "$bare" "$vr -v")
for c in "skills show" "completion bash" "configure --help"; do
  # shellcheck disable=SC2086
  if "$vr" $c >/dev/null 2>&1; then
    names+=("velmor-registry $c")
    cmds+=("$vr $c")
  else
    echo "note: 'velmor-registry $c' fails in this build; measuring without it" >&2
  fi
done

args=()
for i in "${!cmds[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
# Rounds of all the commands one after the other, each round a short hyperfine
# run: a disturbance of the machine (another guest on the host, a timer) then
# lands on every command of a round alike, and each command's gap to the empty
# main is taken within its round. The figure is the median of the rounds' gaps.
rounds=${STARTUP_BENCH_ROUNDS:-12}
for r in $(seq "$rounds"); do
  hyperfine -N --warmup 5 --runs 40 --export-json "$work/round$r.json" "${args[@]}" >/dev/null
done

# Peak resident set size: the median of 15 runs of GNU time.
peak_kb() {
  local runs=()
  for _ in $(seq 15); do
    /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1 || true
    runs+=("$(tail -1 "$work/rss")")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 8p
}
# Page faults (perf, where it is installed and allowed): like the
# instructions below, a count that does not depend on the machine's load.
faults() {
  if command -v perf >/dev/null && perf stat -e page-faults true >/dev/null 2>&1; then
    # shellcheck disable=SC2068
    perf stat -x, -r 50 -e page-faults $@ 2>&1 >/dev/null | awk -F, '/page-faults/ { printf "%d", $1 }'
  else
    echo "-"
  fi
}
: >"$work/rss.txt"
for i in "${!cmds[@]}"; do
  # shellcheck disable=SC2086
  echo "$(peak_kb ${cmds[$i]}) $(faults ${cmds[$i]})" >>"$work/rss.txt"
done

# CPU time (user + system) is shown too: it moves less than wall time when
# other work loads the machine.
set +e
python3 - "$work" "$rounds" "${names[@]}" <<'PY'
import json, statistics, sys
work, rounds, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
runs = [json.load(open(f"{work}/round{r}.json"))["results"] for r in range(1, rounds + 1)]
extra = [line.split() for line in open(f"{work}/rss.txt")]
ms = lambda v: v * 1000
print(f"{rounds} rounds of 40 runs each; per command the median over the rounds")
print()
print("| Command | Median (ms) | Δ median vs empty (ms) | Δ range over the rounds (ms) | CPU user+sys (ms) | Page faults | Peak RSS (KiB) | Δ RSS vs empty (KiB) |")
print("|:---|---:|---:|---:|---:|---:|---:|---:|")
status = 0
base_rss = int(extra[0][0])
for i, name in enumerate(names):
    medians = [ms(run[i]["median"]) for run in runs]
    deltas = [ms(run[i]["median"] - run[0]["median"]) for run in runs]
    cpu = statistics.median(ms(run[i]["user"] + run[i]["system"]) for run in runs)
    rss, faults = int(extra[i][0]), extra[i][1]
    dm, dr = statistics.median(deltas), rss - base_rss
    print(f"| `{name}` | {statistics.median(medians):.3f} | {dm:.3f} | {min(deltas):.3f} to {max(deltas):.3f} | "
          f"{cpu:.3f} | {faults} | {rss} | {dr} |")
    if name != "bare process" and not (dm <= 1.0 and dr <= 2048):
        status = 1
sys.exit(status)
PY
status=$?
set -e

# Instructions executed (valgrind's count, from exec to exit, dynamic loader
# included): a figure that does not depend on how busy the machine is.
if command -v valgrind >/dev/null; then
  echo
  echo "| Command | Instructions executed | Δ vs empty |"
  echo "|:---|---:|---:|"
  base_ir=""
  for i in "${!cmds[@]}"; do
    # shellcheck disable=SC2086
    ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null ${cmds[$i]} 2>&1 >/dev/null |
      sed -n 's/.*refs: *//p' | tr -d ,)
    [ -z "$base_ir" ] && base_ir=$ir
    echo "| \`${names[$i]}\` | $ir | $((ir - base_ir)) |"
  done
fi
echo
if [ "$status" -eq 0 ]; then
  echo "targets met: median within 1 ms and peak RSS within 2 MB of the empty main"
else
  echo "TARGET MISSED: median more than 1 ms or peak RSS more than 2 MB above the empty main"
  echo "(on a busy machine compare the CPU and instruction columns before trusting the wall time)"
fi
