#!/usr/bin/env bash
# kxefile signin-url and autofill through the real binary against the sandbox: a link that verifies,
# a retrieval whose data is pending twice and then ready, a stage the service refuses, and the exit
# codes of each.
set -uo pipefail
kx=$1
. "$(dirname "$0")/cli_support.sh"
cli_workdir kxautofill
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

path=/ebci/awsc/tdd/ws/2019/TaxDataDeliveryService
ns=http://www.cra-arc.gc.ca/xmlns/tdd/2-9-0
envelope() {
  printf '<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>%s</soapenv:Body></soapenv:Envelope>' "$1"
}
mkdir -p "$dir/scenario"
envelope "<tdd:StageTDDEFileResponse xmlns:tdd=\"$ns\"><tdd:ReturnCode>0</tdd:ReturnCode><tdd:TokenIdentifier>TOK1</tdd:TokenIdentifier></tdd:StageTDDEFileResponse>" >"$dir/scenario/staged.xml"
envelope "<tdd:GetTDDEFileResponse xmlns:tdd=\"$ns\"><tdd:ReturnCode>0</tdd:ReturnCode></tdd:GetTDDEFileResponse>" >"$dir/scenario/pending.xml"
envelope "<tdd:StageTDDEFileResponse xmlns:tdd=\"$ns\"><tdd:ReturnCode>7</tdd:ReturnCode></tdd:StageTDDEFileResponse>" >"$dir/scenario/refused.xml"
cat >"$dir/scenario/scenario.json" <<JSON
{"answers": [
  {"path": "$path", "bodyFile": "staged.xml"},
  {"path": "$path", "bodyFile": "pending.xml"},
  {"path": "$path", "bodyFile": "pending.xml"},
  {"path": "/ebci/awsc/tdd/ws/2018/TaxDataDeliveryService", "bodyFile": "refused.xml"}
]}
JSON

office=$dir/office
"$kx" init "$office" --tax-year 2019 >/dev/null || { echo "FAIL: init"; exit 1; }
log="$dir/sandbox.log"
start_sandbox "$log" --data-folder "$office" --scenario "$dir/scenario"
mkdir -p "$office/tmp"
printf 'ExchangePauseMs = 0\nTempFolder = %s\n' "$office/tmp" >>"$office/kxwefile.conf"

# The link's key is the HMAC-SHA-256 of its own fields under the key.
key=a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf
printf '%s\n' "$key" >"$dir/key.hex"
link=$("$kx" signin-url "$office" --sp-id SP42 --token 'T/1' --key-file "$dir/key.hex")
rc=$?
[ "$rc" -eq 0 ] || fail "signin-url exited $rc: $link"
field() { sed -n "s/.*[?&]$1=\([^&]*\).*/\1/p" <<<"$link"; }
start=$(sed -n 's|^https://\([^?]*\)?.*|\1|p' <<<"$link")
encstart=$(python3 -c 'import sys,urllib.parse;print(urllib.parse.quote(sys.argv[1],safe="-_.~"))' "$start")
message="$(field spID)$encstart$(field timestamp)$(field auth)$(field lang)$(field t)$(field swtaxyear)$(field state)"
want=$(printf '%s' "$message" | openssl dgst -sha256 -mac HMAC -macopt "hexkey:$key" -binary | base64 |
  python3 -c 'import sys,urllib.parse;print(urllib.parse.quote(sys.stdin.read().strip(),safe="-_.~"))')
[ "$(field key)" = "$want" ] || fail "the link's key $(field key) is not the HMAC of its fields ($want): $link"
out=$(KXEFILE_SIGNIN_KEY=00ff "$kx" signin-url "$office" --sp-id SP --token T 2>&1)
[ $? -eq 2 ] || fail "a short key is not a usage error: $out"
out=$(KXEFILE_SIGNIN_KEY=00${key:2} "$kx" signin-url "$office" --sp-id SP --token T 2>&1)
[ $? -eq 4 ] || fail "a key starting with a zero byte gives a link: $out"

# Stage, pending twice, then the delivery.
out=$(KXEFILE_PASSWORD=secret "$kx" autofill "$office" --user RP1 --fragment '<SIN>046454286</SIN>' 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "autofill exited $rc: $out"
grep -qF "Token: TOK1" <<<"$out" || fail "autofill does not show the token: $out"
[ "$(grep -c 'preparing the data' <<<"$out")" -eq 2 ] || fail "autofill was not pending twice: $out"
grep -qF "Client 046454286 Data delivered" <<<"$out" || fail "autofill shows no manifest: $out"
grep -qF "Delivered: $office/tmp/tddresponsefile" <<<"$out" || fail "autofill does not name the data file: $out"
grep -qF secret "$office/tmp/"* && fail "the password reached a file"

# A refused stage (tax year 2018 of a second office on the same sandbox): exit 4, nothing fetched.
other=$dir/other
"$kx" init "$other" --tax-year 2018 >/dev/null || fail "init of the second office"
grep -E '^(CraProductionHost|CraTestHost|CaFile|TempFolder|ExchangePauseMs) ' "$office/kxwefile.conf" >>"$other/kxwefile.conf"
out=$(KXEFILE_PASSWORD=secret "$kx" autofill "$other" --user RP1 --json 2>&1)
rc=$?
[ "$rc" -eq 4 ] || fail "a refused stage exited $rc: $out"
grep -qF '"result": 7' <<<"$out" || fail "the JSON report lacks the stage result: $out"
grep -qF '"fetch"' <<<"$out" && fail "a refused stage was followed by a fetch: $out"

# T2: stage for a business number, access token, data choices, corporation data. TP-1: the Quebec data.
host=$(sed -n 's/^CraProductionHost = //p' "$office/kxwefile.conf" | tail -1)
cat >"$dir/mapping.json" <<JSON
{"mapping": {"kx2wef19": {"AFRReleaseDate": "2019"},
             "kx1weq19": {"TDF_URL_Prod_Prep": "https://$host/sx40/ObtenirDonneesFiscalesCitoyenPrep.svc",
                          "TDF_Namespace_Prep": "urn:rq:tdf"}},
 "efileSetup": [{"programKind": 1, "record": 1, "prepNumber": "QP77", "prepPassword": "qsecret"}]}
JSON
"$kx" load "$office" "$dir/mapping.json" >/dev/null || fail "the mapping fixture does not load"
out=$(KXEFILE_PASSWORD=secret "$kx" autofill "$office" --kind t2 --bn 123456789RC0001 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "autofill --kind t2 exited $rc: $out"
grep -qF "ACCESS_TOKEN_RECEIVED" <<<"$out" || fail "autofill --kind t2 got no access token: $out"
grep -qF "Sandbox Widgets Inc." <<<"$out" || fail "autofill --kind t2 shows no corporation data: $out"
out=$("$kx" autofill "$office" --kind t2 2>&1)
[ $? -eq 2 ] || fail "autofill --kind t2 without --bn is not a usage error: $out"
out=$("$kx" autofill "$office" --kind tp1 --sin 046454286 --download-code DL1 --json 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "autofill --kind tp1 exited $rc: $out"
grep -qF '"delivered": true' <<<"$out" || fail "autofill --kind tp1 did not deliver: $out"
grep -qF qsecret "$office/tmp/"* && fail "the Quebec password reached a file"

[ "$failures" -eq 0 ] && echo "autofill commands: all checks passed"
exit "$failures"
