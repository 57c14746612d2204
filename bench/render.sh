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

# Instructions per render, which do not depend on how busy the machine is
# (callgrind; skipped without valgrind).
if command -v valgrind >/dev/null 2>&1; then
  cg=$(mktemp)
  trap 'rm -f "$out" "$cg"' EXIT
  valgrind --tool=callgrind --callgrind-out-file="$cg" "$prog" --benchmark_filter=BM_RenderTypicalSkill \
    --benchmark_min_time=0.2 >/dev/null 2>&1
  python3 - "$cg" <<'PY'
import re, sys
names, calls, total = {}, 0, 0
lines = open(sys.argv[1]).read().split("\n")
for i, line in enumerate(lines):
    m = re.match(r"c?fn=\((\d+)\)(?: (.*))?", line)
    if not m:
        continue
    if m.group(2):
        names[m.group(1)] = m.group(2)
    if line.startswith("cfn=") and "renderSkillMarkdown" in names.get(m.group(1), "") \
            and lines[i + 1].startswith("calls="):
        calls += int(lines[i + 1].split("=")[1].split()[0])
        total += int(lines[i + 2].split()[1])
if calls:
    print(f"instructions per render (callgrind): {total // calls} over {calls} renders")
PY
fi
