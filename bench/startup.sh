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
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort; }
if ! diff <(needed "$vr") <(needed "$empty") >/dev/null; then
  echo "warning: the program and the empty main load different libraries:" >&2
  diff <(needed "$vr") <(needed "$empty") | sed -n 's/^> /  empty main only: /p; s/^< /  program only: /p' >&2 || true
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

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
hyperfine -N --warmup 10 --min-runs 100 --export-json "$work/times.json" \
  --export-markdown "$work/times.md" "${args[@]}" >/dev/null
cat "$work/times.md"
echo

# Peak resident set size: the median of 15 runs of GNU time.
peak_kb() {
  local runs=()
  for _ in $(seq 15); do
    /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1 || true
    runs+=("$(tail -1 "$work/rss")")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 8p
}

# CPU time (user + system) is shown too: unlike wall time it hardly moves
# when other work loads the machine.
echo "| Command | Median (ms) | Δ median vs empty (ms) | CPU user+sys (ms) | Peak RSS (KiB) | Δ RSS vs empty (KiB) |"
echo "|:---|---:|---:|---:|---:|---:|"
base_median=""
base_rss=""
status=0
for i in "${!cmds[@]}"; do
  median=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]; print("%.3f" % (r["median"]*1000))' "$work/times.json" "$i")
  cpu=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]; print("%.3f" % ((r["user"]+r["system"])*1000))' "$work/times.json" "$i")
  # shellcheck disable=SC2086
  rss=$(peak_kb ${cmds[$i]})
  if [ -z "$base_median" ]; then base_median=$median; base_rss=$rss; fi
  dm=$(python3 -c "print('%.3f' % ($median - $base_median))")
  dr=$((rss - base_rss))
  echo "| \`${names[$i]}\` | $median | $dm | $cpu | $rss | $dr |"
  if [ "${names[$i]}" != "bare process" ] &&
    ! python3 -c "import sys; sys.exit(0 if $dm <= 1.0 and $dr <= 2048 else 1)"; then
    status=1
  fi
done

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
