#!/usr/bin/env bash
# The command-line host end to end, as an office would run it: a data folder, the sandbox in the
# background, a batch of three T1 returns, then what the clients, the archive and E_IN hold.
set -euo pipefail
kx=$1
fixture=$2
. "$(dirname "$0")/cli_support.sh"
cli_workdir kxcli
fail() { echo "FAIL: $*"; exit 1; }

"$kx" init "$dir/office" >/dev/null
"$kx" load "$dir/office" "$fixture" >/dev/null
"$kx" show "$dir/office" setup | grep 'prepPassword: *\*\*\*\*\*\*\*\*' >/dev/null || fail "setup shows a password"
"$kx" build "$dir/office" --client 1:11 --form 1 --out "$dir/return.xml" >/dev/null || fail "build"
grep -q '<comm:GivenName>Marie</comm:GivenName>' "$dir/return.xml" || fail "built return: $(cat "$dir/return.xml")"

start_sandbox "$dir/sandbox.log" --data-folder "$dir/office"

"$kx" transmit "$dir/office" --batch 1 </dev/null >"$dir/transmit.log" 2>&1 || fail "transmit: $(cat "$dir/transmit.log")"
for client in "1 11" "2 21" "3 31"; do
  # shellcheck disable=SC2086
  out=$("$kx" show "$dir/office" client $client --json)
  grep -q '"FederalAcceptedBit"' <<<"$out" || fail "client $client not accepted: $out"
done
[ -z "$(ls -A "$dir/office/E_IN")" ] || fail "E_IN not empty: $(ls "$dir/office/E_IN")"
[ "$("$kx" archive "$dir/office" | tail -n +2 | wc -l)" -eq 3 ] || fail "archive does not hold 3 documents"
if grep -rq 'demo-pw' "$dir/transmit.log"; then fail "a password reached the log"; fi
# The demo's report of the archive: its PDF names every transmission the batch answered.
"$(dirname "$0")/../scripts/demo-report" "$dir/office" "$kx" >"$dir/report.log" 2>&1 || fail "report: $(cat "$dir/report.log")"
text=$(pdftotext "$dir/office/transmissions.pdf" -) || fail "pdftotext cannot read the report's PDF"
numbers=$(sed -n 's/^Transmission number: *//p' "$dir/transmit.log")
[ "$(echo "$numbers" | wc -w)" -eq 3 ] || fail "the batch did not name 3 transmission numbers: $numbers"
for n in $numbers; do
  grep -qF "$n" <<<"$text" || fail "the report's PDF lacks transmission number $n: $text"
done
"$kx" list "$dir/office" | grep '^New' >/dev/null && fail "a reported document keeps its New marker"
report=$(ls "$dir/office"/KX#E*)
head -c 700 "$report" >"$dir/cut.report"
set +e
"$kx" view "$dir/cut.report" >"$dir/view.out" 2>"$dir/view.err"
cut_status=$?
"$kx" report "$dir/office" 99 >/dev/null 2>&1
unknown_status=$?
set -e
[ "$cut_status" -eq 4 ] || fail "a cut report file exits $cut_status, not 4"
grep -q 'has no end mark' "$dir/view.err" || fail "a cut report file is not named: $(cat "$dir/view.err")"
grep -q 'Page 1' "$dir/view.out" || fail "a cut report file shows nothing of what it holds"
[ "$unknown_status" -eq 6 ] || fail "a report of an unknown id exits $unknown_status, not 6"

# Supporting documents of a filed form: a missing file sends nothing, two files are accepted and recorded.
printf 'statement' >"$dir/statement.pdf"
printf 'chart' >"$dir/chart.pdf"
code=0
"$kx" documents "$dir/office" --client 1:11 --confirmation T1135CONF "$dir/missing.pdf" </dev/null \
  >"$dir/documents.log" 2>&1 || code=$?
[ "$code" -eq 1 ] || fail "documents with a missing file: exit $code: $(cat "$dir/documents.log")"
"$kx" documents "$dir/office" --client 1:11 --confirmation T1135CONF "$dir/statement.pdf" "$dir/chart.pdf" \
  </dev/null >"$dir/documents.log" 2>&1 || fail "documents: $(cat "$dir/documents.log")"
[ "$("$kx" show "$dir/office" client 1 11 | grep -c '^    29457')" -eq 2 ] || fail "two documents not recorded"
if grep -q 'demo-pw' "$dir/documents.log"; then fail "a password reached the documents log"; fi
echo "cli end to end: ok"
