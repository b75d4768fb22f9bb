#!/usr/bin/env bash
# A batch run again through the real binary: the returns the authority accepted already are left out
# by name and not sent, `--resend` sends them again and counts the authority's answers, NETFILE's
# answers count although nothing is recorded on the client, and a cancelled run counts the acceptance
# it received. Each table row: the office, the transmit arguments, the expected exit code, a text the
# output must hold, and how many returns the sandbox must have received so far for that office.
set -uo pipefail
kx=$1
root=$2
. "$(dirname "$0")/cli_support.sh"
cli_workdir kxrerun
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# office NAME FIXTURE: a data folder loaded from FIXTURE, its settings pointed at one sandbox that
# records the requests it receives in $dir/NAME.requests.
declare -A requests
office() {
  local name=$1 fixture=$2
  "$kx" init "$dir/$name" >/dev/null || { echo "FAIL: init $name"; exit 1; }
  "$kx" load "$dir/$name" "$fixture" >/dev/null || { echo "FAIL: load $name"; exit 1; }
  requests[$name]=$dir/$name.requests
}

# The filing requests the sandbox of NAME received: every recorded request but the broadcast's.
filed() {
  find "${requests[$1]}" -name '*.request' 2>/dev/null | wc -l
}

office t1 "$root/docs/examples/t1_batch.json"
office t3 "$root/docs/examples/t3_batch.json"
office netfile "$root/tests/federal/filing_batches.json"

rows=(
  "t1|--batch 1|0|3 returns selected, 3 accepted, 0 rejected, 0 awaiting the authority's answer, 0 not sent|3"
  "t1|--batch 1|0|3 returns selected, 0 accepted, 0 rejected, 0 awaiting the authority's answer, 0 not sent, 3 left out|3"
  "t1|--batch 1|0|Left out: Marie Tremblay, client 11, federal return: accepted already (--resend sends it again)|3"
  "t1|--batch 1 --resend|0|3 returns selected, 3 accepted, 0 rejected, 0 awaiting the authority's answer, 0 not sent|6"
  "t1|--client 1:11 --client 2:21 --internet|0|2 returns selected, 0 accepted, 0 rejected, 0 awaiting the authority's answer, 0 not sent, 2 left out|6"
  "t3|--batch 1|0|1 return selected, 1 accepted, 0 rejected, 0 awaiting the authority's answer, 0 not sent|1"
  "t3|--batch 1|0|Left out: Leblanc Family Trust, client 41, federal return: accepted already|1"
  "t3|--batch 1 --resend|0|1 return selected, 1 accepted|2"
  "netfile|--batch 1|0|1 return selected, 0 accepted, 0 rejected, 0 awaiting the authority's answer, 0 not sent, 1 answered (the answer is in E_OUT/<client>.RESULT)|1"
)
# One sandbox an office, for all its rows: its confirmation numbers keep counting up.
serving=
for row in "${rows[@]}"; do
  IFS='|' read -r name args code text sent <<<"$row"
  if [ "$name" != "$serving" ]; then
    stop_sandbox
    start_sandbox "$dir/sandbox.log" --data-folder "$dir/$name" --record "${requests[$name]}"
    serving=$name
  fi
  # shellcheck disable=SC2086
  out=$("$kx" transmit "$dir/$name" $args </dev/null 2>&1)
  rc=$?
  [ "$rc" -eq "$code" ] || fail "$name: transmit $args exited $rc, not $code: $out"
  grep -qF -- "$text" <<<"$out" || fail "$name: transmit $args does not say \"$text\": $out"
  [ "$(filed "$name")" -eq "$sent" ] || fail "$name: after transmit $args the sandbox has $(filed "$name") requests, not $sent"
done

stop_sandbox

# --json names what was left out and why.
out=$("$kx" transmit "$dir/t1" --batch 1 --json </dev/null 2>/dev/null)
grep -q '"leftOut": 3' <<<"$out" && grep -q '"outcome": "left out"' <<<"$out" &&
  grep -q '"reason": "accepted already"' <<<"$out" && grep -q '"name": "Marie Tremblay"' <<<"$out" &&
  grep -q '"exitCode": 0' <<<"$out" || fail "transmit --json of a batch left out: $out"

# A cancelled run (Ctrl-C once, the window's cancel) counts the acceptance it received. The sandbox
# holds every return after the first, so the run is cancelled while it waits for the second answer.
office cancel "$root/docs/examples/t3_batch.json"
cat >"$dir/second.json" <<'JSON'
{"clients": [
  {"familyId": 8, "clientId": 81, "programKind": 3, "memberNo": 1, "firstName": "", "lastName": "Second Trust",
   "keywords": [[30867, "Type 10"], [102, "Second Trust"], [30011, "T98765433"], [30003, "K1234"]],
   "printQueueData": {"familyName": "Second Trust", "givenName": ""},
   "printQueue": [{"file": "kx3wef24", "item": "T3R", "xml": "<T3R>Second Trust</T3R>"}]}],
 "batches": [{"batch": 2, "kind": 0, "internetFlags": 2,
   "clients": [{"familyId": 4, "clientId": 41, "flags": 1}, {"familyId": 8, "clientId": 81, "flags": 1}]}]}
JSON
"$kx" load "$dir/cancel" "$dir/second.json" >/dev/null || fail "load the cancel office's second trust"
scenario=$dir/scenario
mkdir -p "$scenario"
t3=/ebci/eftr/api/2024/efile/t3
cat >"$scenario/scenario.json" <<JSON
{"answers": [
  {"path": "$t3", "headers": ["Content-Type: application/json"],
   "body": "{\"status\":\"ACCEPTED\",\"confirmationNumber\":\"T3SBX07777\"}"},
  {"path": "$t3", "fault": "stall"}]}
JSON
start_sandbox "$dir/sandbox.log" --data-folder "$dir/cancel" --record "${requests[cancel]}" --scenario "$scenario"
"$kx" transmit "$dir/cancel" --batch 2 </dev/null >"$dir/cancel.out" 2>&1 &
run=$!
# Until the second return is at the authority (by the clock: a busy machine makes each step slower).
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do
  [ "$(filed cancel)" -ge 2 ] && break
  sleep 0.05
done
kill -INT "$run"
wait "$run"
rc=$?
stop_sandbox
out=$(cat "$dir/cancel.out")
[ "$rc" -eq 3 ] || fail "the cancelled transmit exited $rc, not 3: $out"
grep -qF "Batch 2 cancelled: 2 returns selected, 1 accepted, 0 rejected, 0 awaiting the authority's answer, 1 not sent" \
  <<<"$out" || fail "the cancelled transmit does not count its acceptance: $out"
"$kx" show "$dir/cancel" client 4 41 2>&1 | grep FederalAcceptedBit >/dev/null || fail "the cancelled run did not record its acceptance"
start_sandbox "$dir/sandbox.log" --data-folder "$dir/cancel" --record "${requests[cancel]}/after"
out=$("$kx" transmit "$dir/cancel" --batch 2 </dev/null 2>&1)
rc=$?
stop_sandbox
[ "$rc" -eq 0 ] || fail "the run after the cancel exited $rc: $out"
grep -qF "2 returns selected, 1 accepted, 0 rejected, 0 awaiting the authority's answer, 0 not sent, 1 left out" <<<"$out" ||
  fail "the run after the cancel: $out"
# The accepted return went out once; the held one (received, never answered) once more after the cancel.
[ "$(grep -rl "Leblanc Family Trust" "${requests[cancel]}" | wc -l)" -eq 1 ] ||
  fail "the accepted trust return was filed again"

[ "$failures" -eq 0 ] || exit 1
echo "cli_rerun: all passed"
