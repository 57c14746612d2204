#!/usr/bin/env bash
# Where the time of a first sync goes, from the dev registry's own clock: the
# registry writes one line per answer (--trace: when the request had been read,
# when the answer had been written), and this script lays those lines over the
# sync's start and end. The same content requests from curl, five in flight over
# kept-alive connections, show what any client gets from this registry and
# machine.
#
# For each run: the phases (start-up to the list request, the list, planning,
# the contents, the tail after the last answer), the time per round of five
# requests, and per request the registry's time beyond the latency (its timer's
# late wake-up and its own work) and the turnaround from an answer to the next
# request on the same connection (the client's work and both sides' wake-ups).
# Usage: bench/sync-timeline.sh BUILD_DIR   (a build with velmor-registry and dev-registry)
# SYNC_BENCH_SKILLS (1000), SYNC_BENCH_LATENCY_MS (20) and TIMELINE_RUNS (3) set the case.
set -euo pipefail
build=$(cd "${1:?usage: bench/sync-timeline.sh BUILD_DIR}" && pwd)
vr=$build/velmor-registry
devreg=$build/tools/dev-registry/dev-registry
count=${SYNC_BENCH_SKILLS:-1000}
latency=${SYNC_BENCH_LATENCY_MS:-20}
runs=${TIMELINE_RUNS:-3}
token=bench-static-token

# shellcheck source=bench/registry.bash
. "$(dirname "$0")/registry.bash"
bench_workdir vr-sync-timeline

"$devreg" --generate "$work/fixtures" --count "$count" >/dev/null
start_registry "$devreg" "$work/fixtures" "$work/registry.out" --trace "$work/trace.txt"
url=$REPLY
export HOME=$work/home
mkdir -p "$work/project"
login_to "$url"

echo "skills: $count, latency per request: ${latency} ms, ideal first sync (n/5 x latency): $(awk -v n="$count" -v l="$latency" 'BEGIN { printf "%.2f", n / 5 * l / 1000 }') s"
python3 - "$vr" "$work" "$url" "$token" "$count" "$latency" "$runs" <<'PY'
import json, os, shutil, statistics, subprocess, sys, time, urllib.request

vr, work, url, token, count, latency, runs = sys.argv[1:8]
count, latency, runs = int(count), float(latency), int(runs)
trace = os.path.join(work, "trace.txt")
project = os.path.join(work, "project")
rounds = -(-count // 5)

def micros():
    return time.time_ns() // 1000

def answers_between(start, end):
    out = []
    with open(trace) as f:
        for line in f:
            port, read, answered, method, target, status = line.split()
            read, answered = int(read), int(answered)
            if start <= read <= end:
                out.append((int(port), read, answered, target))
    return out

def spread(values):
    values = sorted(values)
    return "median %.3f, mean %.3f, p90 %.3f" % (
        statistics.median(values), statistics.mean(values), values[int(0.9 * (len(values) - 1))])

def report(label, start, end, answers):
    contents = [a for a in answers if a[3].endswith("/content")]
    lists = [a for a in answers if "/content" not in a[3]]
    if len(contents) != count:
        print("%s: %d content answers in the trace, expected %d" % (label, len(contents), count))
        return
    first = min(a[1] for a in contents)
    last = min(max(a[2] for a in contents), end)
    phases = []
    if lists:
        lst = lists[0]
        phases += [("start-up to the list request", lst[1] - start), ("the list", lst[2] - lst[1]),
                   ("planning", first - lst[2])]
    else:
        phases += [("start-up to the first request", first - start)]
    span = last - first
    phases += [("the contents", span), ("after the last answer", end - last)]
    total = (end - start) / 1000
    print("%s: %.3f s (%.3fx ideal)" % (label, total / 1000, total / (rounds * latency)))
    print("  " + "; ".join("%s %.1f ms" % (name, us / 1000) for name, us in phases))
    print("  per round of five: %.3f ms (latency %.0f ms)" % (span / 1000 / rounds, latency))
    extra = [(a[2] - a[1]) / 1000 - latency for a in contents]
    print("  registry's time beyond the latency, ms: " + spread(extra))
    by_port = {}
    for a in contents:
        by_port.setdefault(a[0], []).append(a)
    turn = []
    for answers_of_port in by_port.values():
        answers_of_port.sort(key=lambda a: a[1])
        turn += [(b[1] - a[2]) / 1000 for a, b in zip(answers_of_port, answers_of_port[1:])]
    print("  turnaround from an answer to the next request, ms: " + spread(turn))

for run in range(1, runs + 1):
    shutil.rmtree(project, ignore_errors=True)
    os.makedirs(project)
    start = micros()
    subprocess.run([vr, "skills", "sync", project, "--mode", "codex"], stdout=subprocess.DEVNULL, check=True)
    end = micros()
    time.sleep(0.2)  # the registry writes each line just after its answer
    report("first sync, run %d" % run, start, end, answers_between(start, end))

req = urllib.request.Request(url + "/gateway/api/v1/skills?enabled=true", headers={"Authorization": "Bearer " + token})
ids = [s["id"] for s in json.load(urllib.request.urlopen(req))["skills"]]
config = os.path.join(work, "contents.curl")
with open(config, "w") as f:
    for i in ids:
        f.write('url = "%s/gateway/api/v1/skills/%s/content"\noutput = "/dev/null"\n' % (url, i))
for run in range(1, runs + 1):
    start = micros()
    subprocess.run(["curl", "-s", "--no-progress-meter", "-Z", "--parallel-max", "5", "-H", "Authorization: Bearer " + token,
                    "-H", "Accept-Encoding: gzip", "-K", config], check=True)
    end = micros()
    time.sleep(0.2)
    report("curl, the same content requests, run %d" % run, start, end, answers_between(start, end))

# What a wake-up costs on this machine: one byte there and back over loopback
# TCP between two processes, answered at once, and answered after the other
# side slept for the latency (both sides then wake from idle, as the sync's
# threads and the registry's handlers do on every request).
import socket
def ping_pong(sleep_s, n):
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    pid = os.fork()
    if pid == 0:
        c = socket.create_connection(server.getsockname())
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        while c.recv(1):
            if sleep_s:
                time.sleep(sleep_s)
            c.sendall(b"x")
        os._exit(0)
    s, _ = server.accept()
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    took = []
    for _ in range(n):
        t = time.perf_counter()
        s.sendall(b"x")
        s.recv(1)
        took.append((time.perf_counter() - t - sleep_s) * 1e6)
    s.close()
    os.waitpid(pid, 0)
    return statistics.median(took)
print("this machine: a loopback round trip answered at once %.0f us; answered after sleeping %.0f ms, %.0f us beyond the sleep"
      % (ping_pong(0, 2000), latency, ping_pong(latency / 1000, 100)))
PY
