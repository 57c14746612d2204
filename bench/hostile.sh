#!/usr/bin/env bash
# Peak memory of `skills sync` against a Registry that answers with the
# largest and the most costly answers the program's limits admit, from a small
# local server (Python's http.server) that sends them:
#   list-max       200,000 skills (the most a list may name) in a body just
#                  under the 64 MiB list limit, ids and names of about 150
#                  bytes; the last name is unsafe, so the run stops after it
#                  has read and checked the whole list
#   list-dry-run   the same list, all names safe, with --dry-run (every skill
#                  planned and listed as a creation)
#   list-values    a list of one skill whose ignored member holds 64 MiB of
#                  empty arrays, with a member name given twice so that the
#                  general reader builds a tree (up to its 6,400,000-value
#                  limit)
#   list-records   64 MiB of empty records (more records than a list may name)
#   list-over      a list body one byte past 64 MiB (refused unread)
#   error-body     a list of one skill whose content answer is a 500 with a
#                  100 MiB body of \x01 bytes, with and without --json
# Target: every peak under 1 GB. Prints the exit status, peak RSS and the
# size of what the run printed.
# Usage: bench/hostile.sh BUILD_DIR   (a build with velmor-registry)
set -euo pipefail
build=$(cd "${1:?usage: bench/hostile.sh BUILD_DIR}" && pwd)
vr=$build/velmor-registry
token=bench-static-token

# shellcheck source=bench/registry.bash
. "$(dirname "$0")/registry.bash"
bench_workdir vr-hostile-bench

cat >"$work/server.py" <<'EOF'
import http.server, sys

MIB = 1 << 20
LIST_MAX = 64 * MIB
SKILLS = 200000

def record(i, name_suffix=""):
    ident = "id-%06d-" % i + "i" * 140
    name = "skill-%06d-" % i + "n" * 100 + name_suffix
    return '{"id":"%s","name":"%s","version":1,"fileCount":0,"createdByRegistry":true}' % (ident, name)

def big_list(last_unsafe):
    parts = [record(i) for i in range(SKILLS - 1)]
    parts.append(record(SKILLS - 1, "|x" if last_unsafe else ""))
    body = '{"skills":[' + ",".join(parts) + "]}"
    # Padded with white space behind the value, up to just under the limit.
    return (body + " " * (LIST_MAX - 1 - len(body))).encode()

def values_list():
    # The repeated member name leaves the list to the general reader, which
    # builds a tree (the quick reader skips an unknown member unbuilt).
    head = '{"skills":[{"id":"a","id":"a","name":"a","version":1,"ignored":['
    n = (LIST_MAX - len(head) - 8) // 3
    return (head + "[]," * (n - 1) + "[]]}]}").encode()

def records_list():
    head = '{"skills":['
    n = (LIST_MAX - len(head) - 8) // 3
    return (head + "{}," * (n - 1) + "{}]}").encode()

case = sys.argv[1]
if case == "list-max":
    LIST = big_list(True)
elif case == "list-dry-run":
    LIST = big_list(False)
elif case == "list-values":
    LIST = values_list()
elif case == "list-records":
    LIST = records_list()
elif case == "list-over":
    LIST = b" " * (LIST_MAX + 1)
else:
    LIST = ('{"skills":[' + record(0) + "]}").encode()
ERROR_BODY = b"\x01" * (100 * MIB) if case == "error-body" else b""

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path.startswith("/gateway/api/v1/skills?"):
            self.answer(200, LIST)
        elif self.path.endswith("/content"):
            self.answer(500, ERROR_BODY)
        else:
            self.answer(404, b"")

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        view = memoryview(body)
        for at in range(0, len(body), MIB):
            self.wfile.write(view[at:at + MIB])

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("listening on http://127.0.0.1:%d" % server.server_address[1], flush=True)
server.serve_forever()
EOF

export HOME=$work/home
mkdir -p "$work/project"

# Starts the server for CASE; sets REPLY to its URL.
start_server() {
  python3 "$work/server.py" "$1" >"$work/server.out" 2>&1 &
  bench_registry_pids+=($!)
  REPLY=""
  for _ in $(seq 1 600); do
    REPLY=$(sed -n 's/^listening on //p' "$work/server.out")
    [ -n "$REPLY" ] && return 0
    sleep 0.1
  done
  echo "bench: the server did not start" >&2
  exit 1
}

# Runs the sync with ARGS under /usr/bin/time and prints one line for NAME.
measure() {
  local name=$1
  shift
  chmod -R u+w "$work/project" 2>/dev/null || true
  rm -rf "$work/project/.agents"
  local rc=0
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$vr" skills sync "$work/project" --mode codex "$@" \
    >"$work/out.txt" 2>"$work/err.txt" || rc=$?
  # The last line: time puts "Command exited with non-zero status N" first.
  read -r secs kb < <(tail -n 1 "$work/time.txt")
  awk -v name="$name" -v rc="$rc" -v s="$secs" -v kb="$kb" -v out="$(wc -c <"$work/out.txt")" \
    -v err="$(wc -c <"$work/err.txt")" \
    'BEGIN { printf "%-22s exit %d  %6.2f s  peak RSS %7.1f MB  stdout %d B  stderr %d B\n", name, rc, s, kb / 1024, out, err }'
  head -c 300 "$work/err.txt" | sed 's/^/    /'
  echo
}

echo "velmor-registry: $vr"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for case in list-max list-dry-run list-values list-records list-over error-body; do
  start_server "$case"
  login_to "$REPLY"
  case $case in
  list-dry-run) measure "$case" --dry-run ;;
  error-body)
    measure "$case"
    measure "$case --json" --json
    ;;
  *) measure "$case" ;;
  esac
  kill "${bench_registry_pids[-1]}"
  wait "${bench_registry_pids[-1]}" 2>/dev/null || true
done
