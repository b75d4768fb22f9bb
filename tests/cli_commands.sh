#!/usr/bin/env bash
# The command line as a new user meets it: mistyped commands, the clients list, transmit's named
# options and unknown clients, one exit code per meaning, --quiet and --verbose, and readable output
# (columns by characters, dates, fixture errors, statuses in words). Each table row is: expected exit
# code, a text the output must hold ("!TEXT": must not hold), the command's arguments.
set -uo pipefail
kx=$1
fixture=$2
docs=$3
export LC_ALL=C.UTF-8  # ${#text} counts characters, as a terminal shows them
. "$(dirname "$0")/cli_support.sh"
cli_workdir kxcommands

office=$dir/office
"$kx" init "$office" >/dev/null && "$kx" load "$office" "$fixture" >/dev/null || { echo "FAIL: init"; exit 1; }
# A client whose name is not ASCII, imported (quietly: the summary line only); the columns after it
# must still line up.
cat >"$dir/zoe.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ZarvoXMLInterface><Family TaxYear="2024"><ClientInfo><KeyWordUpdates>
<KeyWordPair><Name>105</Name><Value>Zoé</Value></KeyWordPair>
<KeyWordPair><Name>106</Name><Value>Bélanger-Côté</Value></KeyWordPair>
</KeyWordUpdates></ClientInfo></Family></ZarvoXMLInterface>
EOF
out=$("$kx" import "$office" "$dir/zoe.xml" --quiet </dev/null 2>&1)
[ "$out" = "1 of 1 client file taken in." ] || fail "import --quiet: $out"

# ---- mistyped commands are named, with the commands to choose from ------------------------------
check 2 "kxefile: unknown command 'lst'; did you mean 'list'?" lst "$office"
check 2 "kxefile: the commands: init, load, show, clients," lst "$office"
check 2 "unknown command 'show clients'; did you mean 'show DIR client' or 'clients DIR'?" show "$office" clients
check 2 "unknown command 'show audti'; did you mean 'show DIR audit'?" show "$office" audti
check 2 "kxefile: a command is required"
check 0 "Usage: kxefile show DIR client [OPTIONS] FAMILY CLIENT" show "$office" client --help
check 0 "Usage: kxefile show DIR client [OPTIONS] FAMILY CLIENT" show client --help
check 0 "Usage: kxefile transmit [OPTIONS] DIR" transmit --help
check 0 "!$kx" transmit --help
check 0 "Usage: kxefile list [OPTIONS] DIR" help list
check 2 "no help topic 'exit-code'; did you mean 'exit-codes'?" help exit-code
# Every error line starts with "kxefile: ", whichever part of the program refused.
for args in "lst $office" "transmit $office" "transmit $office --client 1:99" "show $office client 1 99" \
  "load $office $dir/missing.json" "archive $office --extract 9 $dir/x" "show $dir/none audit" "acks $office --bogus" \
  "clients $office --status maybe"; do
  # shellcheck disable=SC2086
  errors=$("$kx" $args </dev/null 2>&1 >/dev/null)
  [ -n "$errors" ] || fail "kxefile $args printed no error"
  while IFS= read -r line; do
    [ "${line:0:9}" = "kxefile: " ] || fail "kxefile $args: an error line without \"kxefile: \": $line"
  done <<<"$errors"
done

# ---- one exit code per meaning, the same in the docs and in `kxefile help exit-codes` -------------
codes=$("$kx" help exit-codes | sed -n 's/^  \([0-9]\)  .*/\1/p')
[ "$(sort <<<"$codes" | uniq -d)" = "" ] && [ "$(wc -l <<<"$codes")" -eq 7 ] || fail "exit codes not one each: $codes"
documented=$(sed -n '/^## Exit codes/,/^## /p' "$docs/kxefile.md" | sed -n 's/^| \([0-9]\) | \([^|]*\) |.*/\1  \2/p' |
  sed 's/ *$//')
shown=$("$kx" help exit-codes | sed -n 's/^  \([0-9]  .*\)/\1/p')
[ -n "$documented" ] && [ "$documented" = "$shown" ] ||
  fail "docs/kxefile.md and kxefile help exit-codes differ: $documented // $shown"
check 0 "awaiting   sent, the authority's final answer is not in yet" help statuses

# ---- transmit: unknown clients are named and nothing is stored; named batch options --------------
check 5 "Batch 2 completed: 1 return selected" transmit "$office" --client 1:11 --quiet
check 6 "kxefile: no client 1/99 in $office/; nothing was stored or sent" transmit "$office" --client 1:99
# The first missing one is named, after members that exist.
check 6 "kxefile: no client 1/98 in $office/; nothing was stored or sent" transmit "$office" --client 1:11 \
  --client 1:98 --client 1:99
check 6 "no client 1/99" transmit "$office" --client 1:11 --client 1:99 --quebec
printf '{"kind": 0, "clients": [{"familyId": 7, "clientId": 77, "flags": 1}]}\n' >"$dir/batch.json"
check 6 "no client 7/77" transmit "$office" --batch-file "$dir/batch.json"
check 6 "no batch 99" transmit "$office" --batch 99
check 5 "Batch 3 completed" transmit "$office" --client 1:11 --quiet  # the refused ones stored nothing
check 2 "--kind takes returns, t1013," transmit "$office" --kind t1014 --client 1:11
check 2 "--quiet excludes --verbose" transmit "$office" --quiet --verbose --client 1:11
out=$("$kx" transmit "$office" --client 2:21 --quebec --json 2>/dev/null)
grep -q '"jurisdiction": "Quebec"' <<<"$out" && ! grep -q '"jurisdiction": "federal"' <<<"$out" ||
  fail "--quebec did not file the Quebec return only: $out"
out=$("$kx" transmit "$office" --client 2:21 --federal --quebec --json 2>/dev/null)
[ "$(grep -c '"jurisdiction"' <<<"$out")" -eq 2 ] || fail "--federal --quebec is not two returns: $out"
out=$("$kx" transmit "$office" --client 2:21:2 --federal --json 2>/dev/null)
grep -q '"jurisdiction": "Quebec"' <<<"$out" && ! grep -q '"jurisdiction": "federal"' <<<"$out" ||
  fail "the expert FLAGS form does not win over the named options: $out"
check 5 "1 client selected" transmit "$office" --kind t1013 --client 1:11 --quiet

# ---- --quiet: the summary line only; --verbose: the exchanges' steps too ---------------------------
out=$("$kx" transmit "$office" --client 1:11 --quiet </dev/null 2>/dev/null)
[ "$(wc -l <<<"$out")" -eq 1 ] && grep -q '^Batch [0-9]* completed' <<<"$out" || fail "transmit --quiet: $out"
out=$("$kx" acks "$office" -q </dev/null 2>/dev/null)
[ "$(wc -l <<<"$out")" -eq 1 ] || fail "acks --quiet prints more than its summary: $out"

start_sandbox "$dir/sandbox.log" --data-folder "$office"
out=$("$kx" transmit "$office" --client 1:11 --verbose </dev/null 2>&1)
grep -Eq '^  \[exchange\] POST https://127\.0\.0\.1:[0-9]+/ebci/pfeo/ws/services/FileReturnService, [0-9]+ bytes$' <<<"$out" &&
  grep -Eq '^  \[exchange\] answer 200, [0-9]+ bytes, [0-9.]+ s$' <<<"$out" &&
  grep -q 'Transmission number:' <<<"$out" || fail "transmit --verbose does not show the exchange and the log: $out"
! grep -q 'demo-pw' <<<"$out" || fail "transmit --verbose shows a password: $out"
out=$("$kx" transmit "$office" --client 2:21 </dev/null 2>&1)
! grep -q '\[exchange\]' <<<"$out" || fail "transmit without --verbose shows the exchange: $out"
stop_sandbox

# ---- the clients list: names, statuses in words, confirmation --------------------------------------
check 0 "client  name" clients "$office"
check 0 "accepted" clients "$office" --status accepted
check 0 "Marie Tremblay" clients "$office" --status accepted
check 0 "!Lucie Roy" clients "$office" --status accepted
check 0 "Lucie Roy" clients "$office" --status not-sent
check 0 "!Marie Tremblay" clients "$office" --status not-sent
check 0 "No client is rejected." clients "$office" --status rejected
check 0 "No client is accepted in Quebec." clients "$office" --status accepted --jurisdiction quebec
check 2 "" clients "$office" --status maybe
check 2 "" clients "$office" --jurisdiction ontario
out=$("$kx" clients "$office")
grep -Eq '^1/11 +Marie Tremblay +accepted +not sent +SBX[0-9]+$' <<<"$out" || fail "clients: Marie's line: $out"
grep -Eq '^[0-9]+/[0-9]+ +Zoé Bélanger-Côté +not sent +not sent +-$' <<<"$out" || fail "clients: Zoé's line: $out"
# Columns line up by characters: "federal" starts at the same character on every line.
header=$(head -1 <<<"$out")
column=$(($(sed 's/federal.*//' <<<"$header" | wc -m) - 1))
while IFS= read -r row; do
  [ "${row:$((column - 2)):2}" = "  " ] && [ "${row:$column:1}" != " " ] || fail "clients columns slip: $row"
done < <(tail -n +2 <<<"$out")
out=$("$kx" clients "$office" --json --status accepted)
grep -q '"federal": "accepted"' <<<"$out" && grep -q '"confirmation": "SBX' <<<"$out" &&
  grep -q '"name": "Marie Tremblay"' <<<"$out" || fail "clients --json: $out"

# ---- readable output: statuses in words, dates people read, the list's dates, fixture errors -------
check 0 "Status: federal accepted, Quebec not sent" show "$office" client 1 11
out=$("$kx" show "$office" client 1 11)
grep -Eq '^  [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4}  e-file history, row 8 \(return accepted\)$' <<<"$out" &&
  grep -Eq '^      REF:SBX[0-9]+ ID:[0-9]+ [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} DEMO$' <<<"$out" ||
  fail "history dates are not as people read them: $out"
out=$("$kx" show "$office" client 1 11 --json)
grep -q '"federal": "accepted"' <<<"$out" || fail "show client --json has no status in words: $out"
out=$("$kx" list "$office" --json)
grep -q '"date": "[0-9]' <<<"$out" && ! grep -q '"date": " ' <<<"$out" || fail "list --json dates: $out"
printf '{"clients": [\n  {"familyId": 1,}\n]}\n' >"$dir/bad.json"
out=$("$kx" load "$office" "$dir/bad.json" 2>&1)
[ $? -eq 1 ] || fail "a malformed fixture does not exit 1"
grep -qF "line 2, column 18" <<<"$out" && grep -qF "expected string literal" <<<"$out" ||
  fail "a fixture error does not say where and what was expected: $out"
! grep -q 'json.exception' <<<"$out" && [ "$(grep -o 'bad.json' <<<"$out" | wc -l)" -eq 1 ] ||
  fail "a fixture error shows the library's tag or the file twice: $out"
printf '{"kind": 0, "clients": [' >"$dir/cut.json"
check 1 "unexpected end of input" transmit "$office" --batch-file "$dir/cut.json"
check 1 "!json.exception" transmit "$office" --batch-file "$dir/cut.json"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "cli commands: ok"
