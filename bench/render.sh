#!/usr/bin/env bash
# SKILL.md rendering: bench/render_bench (Google Benchmark) on one typical
# skill, a 4 KB body with ten front-matter keys, and on its two main parts.
#
#   bench/render.sh <build dir>     (scripts/bench passes build/bench)
#
# Target: under 20 µs of CPU per skill (the median of five repetitions).
set -euo pipefail

build=${1:?usage: bench/render.sh <build dir>}
prog="$build/bench/render_bench"
[ -x "$prog" ] || { echo "render.sh: missing $prog (build the bench preset)" >&2; exit 2; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$prog" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json

python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"]: r for r in runs if r.get("aggregate_name") == "median"}
print()
print("| Benchmark | CPU time, median of 5 (µs) | Wall time, median of 5 (µs) |")
print("|:---|---:|---:|")
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}
for name, r in median.items():
    k = scale[r["time_unit"]]
    print(f"| {name} | {r['cpu_time'] * k:.2f} | {r['real_time'] * k:.2f} |")
r = median["BM_RenderTypicalSkill"]
cpu = r["cpu_time"] * scale[r["time_unit"]]
print()
if cpu < 20:
    print(f"target met: {cpu:.2f} µs of CPU per skill (under 20 µs)")
else:
    print(f"TARGET MISSED: {cpu:.2f} µs of CPU per skill (target under 20 µs)")
PY
