# Sourced by the sync benchmarks (sync.sh, sync-timeline.sh, compare.sh): a
# scratch folder that goes away at exit with every dev registry started, the
# registries, and a HOME logged in to one of them with a static token.
# The sourcing script sets `token` and `latency` first.

bench_registry_pids=()

# Makes the scratch folder $work, removed at exit (NAME prefixes its name).
bench_workdir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap bench_cleanup EXIT
}

bench_cleanup() {
  local pid
  for pid in "${bench_registry_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}

# Starts the dev registry DEVREG serving FIXTURES from memory, with the static
# token, the latency and any further ARGS, its output in OUT; sets REPLY to its
# URL.
start_registry() {
  local devreg=$1 fixtures=$2 out=$3
  shift 3
  "$devreg" --fixtures "$fixtures" --preload --static-token "${token:?}" --latency-ms "${latency:?}" "$@" >"$out" 2>&1 &
  bench_registry_pids+=($!)
  REPLY=""
  for _ in $(seq 1 600); do
    REPLY=$(sed -n 's/^listening on //p' "$out")
    [ -n "$REPLY" ] && return 0
    sleep 0.1
  done
  echo "bench: the dev registry did not start" >&2
  exit 1
}

# Configures $HOME for the registry at URL (credentials in the file) and logs
# in there with the static token, fresh as of now.
login_to() {
  local now
  now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  mkdir -p "$HOME/.velmor-registry"
  printf 'registry:\n  base_url: %s\nlocal:\n  credentials:\n    file_only: true\n' "$1" >"$HOME/.velmor-registry/config.yaml"
  printf '{"velmor-registry:%s":"{\\"last_update\\":\\"%s\\",\\"access_token\\":\\"%s\\",\\"refresh_token\\":\\"x\\",\\"scope\\":\\"skills-read\\"}"}' \
    "$1" "$now" "${token:?}" >"$HOME/.velmor-registry/credentials.json"
  chmod 600 "$HOME/.velmor-registry/credentials.json"
}
