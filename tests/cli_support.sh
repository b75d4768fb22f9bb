# Shared by the command-line tests (sourced, with $kx the kxefile to run): their temporary folder, the
# table check of a command, and the sandbox they start in the background.

failures=0
# fail TEXT: counts a failure and says what it was; the script goes on to the next check.
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# check CODE TEXT ARGS...: runs kxefile ARGS (standard input not a terminal); its exit code must be CODE
# and its output (standard output and error) must hold TEXT (a fixed string; empty: anything), or with
# "!TEXT" must not.
check() {
  local code=$1 text=$2
  shift 2
  local out rc
  out=$("$kx" "$@" </dev/null 2>&1)
  rc=$?
  [ "$rc" -eq "$code" ] || fail "kxefile $* exited $rc, not $code: $out"
  if [ "${text:0:1}" = "!" ]; then
    ! grep -qF -- "${text:1}" <<<"$out" || fail "kxefile $* says \"${text:1}\": $out"
  elif [ -n "$text" ]; then
    grep -qF -- "$text" <<<"$out" || fail "kxefile $* does not say \"$text\": $out"
  fi
}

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
# come up within two minutes ends the test. The wait is by the clock, not by a count of polls: on a
# busy machine (the whole suite at once, or under a sanitizer) each poll and the start itself take
# longer, and a count of polls would run out while the sandbox is still starting.
start_sandbox() {
  local log=$1
  shift
  # Emptied here, before the sandbox starts: its own redirection empties the log only once the new
  # process runs, and until then a log kept from an earlier sandbox of this test would show that one's
  # "serving" and the old ports it wrote to the data folder.
  : >"$log"
  "$kx" sandbox --port 0 --plain-port 0 "$@" >"$log" 2>&1 </dev/null &
  sandbox=$!
  local deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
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
