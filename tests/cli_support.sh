# Shared by the command-line tests (sourced, with $kx the kxefile to run): their temporary folder and
# the sandbox they start in the background.

# cli_workdir NAME: $dir becomes a new temporary folder; at exit the background sandbox (if any) is
# stopped and the folder removed, also when a test left parts of it read-only.
cli_workdir() {
  dir=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
  sandbox=
  trap cli_cleanup EXIT
}
cli_cleanup() {
  stop_sandbox
  chmod -R u+w "$dir" 2>/dev/null || true
  rm -rf "$dir"
}

# start_sandbox LOG ARGS...: `kxefile sandbox --port 0 --plain-port 0 ARGS` in the background, its
# output in LOG and its process in $sandbox; returns once it serves. A sandbox that ends or does not
# come up within ten seconds ends the test.
start_sandbox() {
  local log=$1
  shift
  "$kx" sandbox --port 0 --plain-port 0 "$@" >"$log" 2>&1 </dev/null &
  sandbox=$!
  for _ in $(seq 1 200); do
    grep -q '^serving' "$log" && return 0
    kill -0 "$sandbox" 2>/dev/null || break
    sleep 0.05
  done
  echo "FAIL: the sandbox did not start: $(cat "$log")"
  exit 1
}

# stop_sandbox: ends the background sandbox as Ctrl-C would, and waits for it.
stop_sandbox() {
  if [ -n "${sandbox:-}" ]; then
    kill -INT "$sandbox" 2>/dev/null && wait "$sandbox" 2>/dev/null
  fi
  sandbox=
  return 0
}
