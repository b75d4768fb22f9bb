#!/usr/bin/env bash
# `kxefile transmit` on a data folder it cannot write: nothing is sent and the exit code is not 0.
# The folder is made read-only for real: by its mode bits, and when the test runs as root (which mode
# bits do not stop) by running kxefile as an unprivileged user on a folder that user may only read.
set -euo pipefail
kx=$1
fixture=$2
. "$(dirname "$0")/cli_support.sh"
cli_workdir kxro
fail() { echo "FAIL: $*"; exit 1; }

"$kx" init "$dir/office" >/dev/null
"$kx" load "$dir/office" "$fixture" >/dev/null
start_sandbox "$dir/sandbox.log" --data-folder "$dir/office" --record "$dir/requests"

run=("$kx")
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null || { echo "cli read-only: skipped (root without setpriv)"; exit 0; }
  chmod -R go+rX "$dir/office"
  chmod go+x "$dir"
  run=(setpriv --reuid=65534 --regid=65534 --clear-groups "$kx")
  # A build below a private home folder is out of that user's reach; then there is no way to show a
  # read-only folder to a program run by root.
  "${run[@]}" --help >/dev/null 2>&1 || { echo "cli read-only: skipped (kxefile not reachable unprivileged)"; exit 0; }
fi
chmod -R a-w "$dir/office"

status=0
"${run[@]}" transmit "$dir/office" --batch 1 </dev/null >"$dir/transmit.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "transmit exited 0: $(cat "$dir/transmit.log")"
[ -z "$(ls -A "$dir/requests" 2>/dev/null)" ] || fail "requests reached the sandbox: $(ls "$dir/requests")"
grep -q 'Nothing was sent' "$dir/transmit.log" || fail "no message says why: $(cat "$dir/transmit.log")"
grep -q "$dir/office/E_OUT" "$dir/transmit.log" || fail "the message names no folder: $(cat "$dir/transmit.log")"
echo "cli read-only: ok"
