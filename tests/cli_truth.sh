#!/usr/bin/env bash
# The command-line host as a person and a script use it, through the real binary: usage errors,
# folders that are not data folders, copied folders, what transmit, acks and archive say and their exit
# codes. Each table row is: expected exit code, a text the output must hold, the command's arguments.
set -uo pipefail
kx=$1
fixture=$2
. "$(dirname "$0")/cli_support.sh"
cli_workdir kxtruth

# serve FOLDER [SCENARIO]: the sandbox in the background, pointed at FOLDER. Started in the background
# by a script, it must still take SIGINT (the shell ignores it there).
serve() {
  local extra=()
  [ $# -gt 1 ] && extra=(--scenario "$2")
  start_sandbox "$dir/sandbox.log" --data-folder "$1" "${extra[@]}"
  local ignored
  ignored=$(awk '/^SigIgn:/ {print $2}' "/proc/$sandbox/status")
  (((0x$ignored & 2) == 0)) || fail "the background sandbox ignores SIGINT (SigIgn $ignored)"
}
# stop_serving: ends it with SIGINT, which it must take as the end of its run.
stop_serving() {
  stop_sandbox
  grep -q '^sandbox stopped' "$dir/sandbox.log" || fail "the sandbox did not stop on SIGINT: $(cat "$dir/sandbox.log")"
}

office=$dir/office
"$kx" init "$office" >/dev/null || { echo "FAIL: init"; exit 1; }
"$kx" load "$office" "$fixture" >/dev/null || { echo "FAIL: load"; exit 1; }
[ "$(stat -c %a "$office/kxwefile.conf")" = 600 ] || fail "kxwefile.conf is not 0600"

# ---- usage errors exit 2, with a message, and do nothing ------------------------------------------
check 2 "a command is required"
check 2 "give --batch N" transmit "$office"
check 2 "--client takes" transmit "$office" --client 1-11
check 2 "--client takes" build "$office" --client 1 --form 1
check 2 "needs the FILE" archive "$office" --extract 1
check 2 "give --extract ID" archive "$office" "$dir/out.bin"
check 2 "1 to 4 characters" init "$dir/new" --user-code TOOLONGCODE
check 2 "" show "$office" client one two
check 2 "" acks "$office" --no-such-option
[ ! -e "$dir/new" ] || fail "a refused init created its folder"
[ -z "$(ls -A "$office/E_OUT")" ] || fail "a refused transmit wrote to E_OUT: $(ls "$office/E_OUT")"
check 0 "Usage" transmit --help

# ---- a folder that is not a data folder is refused and left untouched ------------------------------
plain=$dir/plain
mkdir -p "$plain"
echo notes >"$plain/notes.txt"
for args in "show $plain audit" "show $plain client 1 11" "archive $plain" "acks $plain" "transmit $plain --batch 1" \
  "load $plain $fixture" "build $plain --client 1:11 --form 1" "init $plain --force"; do
  # shellcheck disable=SC2086
  check 1 "not" $args
done
[ "$(ls -A "$plain")" = notes.txt ] || fail "a refused command changed $plain: $(ls -A "$plain")"

# ---- transmit without a server: nothing sent, said so, non-zero ------------------------------------
check 5 "3 returns selected, 0 accepted, 0 rejected, 0 awaiting the authority's answer, 3 not sent" \
  transmit "$office" --batch 1
out=$("$kx" transmit "$office" --batch 1 --json </dev/null 2>/dev/null)
grep -q '"notSent": 3' <<<"$out" && grep -q '"exitCode": 5' <<<"$out" && grep -q '"outcome": "not sent"' <<<"$out" ||
  fail "transmit --json: $out"
check 5 "Press Ctrl-C to stop." transmit "$office" --client 1:11
check 0 "Nothing to do" acks "$office"
check 0 "is empty" archive "$office"

# ---- a copied folder works on itself, never on the original ---------------------------------------
cp -a "$office" "$dir/copy"
rm -rf "$office"
check 1 "does not exist" show "$office" audit
check 5 "now names $dir/copy/" transmit "$dir/copy" --batch 1
out=$("$kx" show "$dir/copy" context --json 2>/dev/null)
grep -qF "\"dataFolder\": \"$dir/copy/\"" <<<"$out" || fail "the copy's context names another folder: $out"
[ ! -e "$office" ] || fail "the original folder was recreated: $(find "$office")"
office=$dir/copy

# ---- against the sandbox: accepted, then rejected ---------------------------------------------------
serve "$office"
check 0 "3 returns selected, 3 accepted, 0 rejected, 0 awaiting the authority's answer, 0 not sent" \
  transmit "$office" --batch 1
stop_serving
check 0 "FederalAcceptedBit" show "$office" client 1 11
check 0 "return accepted" show "$office" client 1 11
check 0 "(return built)" show "$office" audit
check 0 "(batch completed)" show "$office" audit
out=$("$kx" show "$office" audit 2>&1)
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}  ' <<<"$out" ||
  fail "audit times are not ISO 8601: $out"
out=$("$kx" archive "$office" 2>&1)
[ "$(grep -c '(SOAP result file)' <<<"$out")" -eq 3 ] || fail "archive does not name 3 SOAP result files: $out"
# Columns line up: every row's second column starts where the header's does.
header=$(head -1 <<<"$out")
column=$(($(sed 's/transmission.*//' <<<"$header" | wc -c) - 1))
while IFS= read -r row; do
  [ "${row:$((column - 2)):2}" = "  " ] && [ "${row:$column:1}" != " " ] || fail "archive columns do not line up: $out"
done < <(tail -n +2 <<<"$out")
out=$("$kx" archive "$office" --json 2>&1)
grep -q '"kindName": "SOAP result file"' <<<"$out" && grep -q '"statusName"' <<<"$out" || fail "archive --json: $out"
check 0 "written to $dir/doc.bin" archive "$office" --extract 1 "$dir/doc.bin"
[ "$(stat -c %a "$dir/doc.bin")" = 600 ] || fail "the extracted document is not 0600"
"$kx" archive "$office" --extract 99 "$dir/none.bin" >/dev/null 2>&1 && fail "an unknown id was extracted"
[ -e "$dir/none.bin" ] && fail "an unknown id left a file behind"
# The listings are written as they are read; each is still one JSON array, its elements in order.
for listing in "archive $office --json" "list $office --json" "show $office --json audit"; do
  # shellcheck disable=SC2086
  "$kx" $listing >"$dir/listing.json" 2>/dev/null || fail "$listing failed"
  count=$(python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(len(d) if isinstance(d, list) else -1)' \
    "$dir/listing.json") || fail "$listing is not JSON: $(cat "$dir/listing.json")"
  case $listing in
    show*) [ "$count" -gt 3 ] || fail "$listing has $count events" ;;
    *) [ "$count" -eq 3 ] || fail "$listing has $count documents, not 3" ;;
  esac
done

scenario=$dir/scenario
mkdir -p "$scenario"
cat >"$scenario/rejected.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><ns2:EfileReturnResponse xmlns:ns2="http://www.cra-arc.gc.ca/xmlns/efile/return"><ns2:ResultCode>150</ns2:ResultCode><ns2:FileReturnResponse><ns2:Rejection><ns2:ErrorCodeDescription><ns2:ErrorCode>E01</ns2:ErrorCode><ns2:EnglishMessage><ns2:MessageText>Schedule missing</ns2:MessageText></ns2:EnglishMessage><ns2:FrenchMessage><ns2:MessageText>Annexe manquante</ns2:MessageText></ns2:FrenchMessage></ns2:ErrorCodeDescription></ns2:Rejection></ns2:FileReturnResponse></ns2:EfileReturnResponse></soapenv:Body></soapenv:Envelope>
EOF
echo '{"answers": [{"path": "/ebci/pfeo/ws/services/FileReturnService", "default": true, "bodyFile": "rejected.xml"}]}' \
  >"$scenario/scenario.json"
rejected=$dir/rejected
"$kx" init "$rejected" >/dev/null && "$kx" load "$rejected" "$fixture" >/dev/null || fail "init of a second folder"
serve "$rejected" "$scenario"
check 4 "3 returns selected, 0 accepted, 3 rejected, 0 awaiting the authority's answer, 0 not sent" \
  transmit "$rejected" --batch 1
stop_serving
check 0 "E01: Schedule missing" show "$rejected" client 1 11

# ---- acks: what it did, and what it could not do ---------------------------------------------------
printf 'not an acknowledgement' >"$rejected/E_IN/KX&&ACK.999"
check 4 "0 of 1 incoming files processed" acks "$rejected"
[ -e "$rejected/E_IN/KX&&ACK.999" ] || fail "an incoming file that cannot be processed was removed"
out=$("$kx" acks "$rejected" --json 2>/dev/null)
grep -q '"keptInIncoming": 1' <<<"$out" && grep -q '"exitCode": 4' <<<"$out" || fail "acks --json: $out"

# ---- init --force resets a data folder, and only a data folder -------------------------------------
check 0 "ready" init "$rejected" --force
check 0 "" load "$rejected" "$fixture"
check 0 "Status word: 0x00000000" show "$rejected" client 1 11

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "cli truth: ok"
