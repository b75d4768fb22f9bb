#!/usr/bin/env bash
# The desk's batches: a port a desk holds is refused to a second desk, then desk_batches.mjs in headless
# Chromium on three offices with the sandbox (individuals whose second return is rejected, a corporation
# whose batch asks for the e-file authorisation, a CO-17 filer whose batch asks for the preparer's
# password); screenshots into SHOTS.
set -euo pipefail
kx=$1
examples=$2
shots=$3
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/kxdesk-batches-XXXXXX")
pids=''
cleanup() {
  for pid in $pids; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
wait_for() {  # FILE PATTERN PID: up to two minutes, for a busy machine
  local deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || fail "ended: $(cat "$1")"
    sleep 0.05
  done
  fail "no '$2' in $1"
}
office() {  # NAME FIXTURE PROGRAM-KIND [SANDBOX OPTION...]: a data folder with its sandbox and desk
  local name=$1 fixture=$2 kind=$3
  shift 3
  "$kx" init "$dir/$name" --program-kind "$kind" >/dev/null
  "$kx" load "$dir/$name" "$fixture" >/dev/null
  "$kx" sandbox --port 0 --plain-port 0 --data-folder "$dir/$name" "$@" >"$dir/$name-sandbox.log" 2>&1 &
  pids="$pids $!"
  wait_for "$dir/$name-sandbox.log" '^serving' "$!"
  "$kx" serve "$dir/$name" >"$dir/$name-desk.log" 2>&1 &
  pids="$! $pids"
  wait_for "$dir/$name-desk.log" '^desk: http://127.0.0.1:' "$!"
}

# The second return sent is rejected; the others get the sandbox's confirmations.
scenario=$dir/scenario
mkdir -p "$scenario"
cat >"$scenario/accepted.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><ns2:EfileReturnResponse xmlns:ns2="http://www.cra-arc.gc.ca/xmlns/efile/return"><ns2:ResultCode>180</ns2:ResultCode><ns2:TransmissionNumber>SCN0000001</ns2:TransmissionNumber><ns2:FileReturnResponse><ns2:Confirmation><ns2:EnglishMessage><ns2:MessageText>Your return has been accepted.</ns2:MessageText></ns2:EnglishMessage><ns2:FrenchMessage><ns2:MessageText>Accepte.</ns2:MessageText></ns2:FrenchMessage></ns2:Confirmation></ns2:FileReturnResponse></ns2:EfileReturnResponse></soapenv:Body></soapenv:Envelope>
XML
cat >"$scenario/rejected.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><ns2:EfileReturnResponse xmlns:ns2="http://www.cra-arc.gc.ca/xmlns/efile/return"><ns2:ResultCode>150</ns2:ResultCode><ns2:FileReturnResponse><ns2:Rejection><ns2:ErrorCodeDescription><ns2:ErrorCode>E01</ns2:ErrorCode><ns2:EnglishMessage><ns2:MessageText>Schedule missing</ns2:MessageText></ns2:EnglishMessage><ns2:FrenchMessage><ns2:MessageText>Annexe manquante</ns2:MessageText></ns2:FrenchMessage></ns2:ErrorCodeDescription></ns2:Rejection></ns2:FileReturnResponse></ns2:EfileReturnResponse></soapenv:Body></soapenv:Envelope>
XML
echo '{"answers": [{"path": "/ebci/pfeo/ws/services/FileReturnService?wsdl", "bodyFile": "accepted.xml"},
                   {"path": "/ebci/pfeo/ws/services/FileReturnService?wsdl", "bodyFile": "rejected.xml"}]}' \
  >"$scenario/scenario.json"
office t1 "$examples/t1_batch.json" 1 --scenario "$scenario"
t1Url=$(sed -n 's/^desk: //p' "$dir/t1-desk.log")

# A port a desk holds is not shared: a second desk on it says so and ends with 1, and the first desk
# still answers every request (two listeners on one port would share them at random).
port=$(sed -n 's|^desk: http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$dir/t1-desk.log")
set +e
timeout 20 "$kx" serve "$dir/t1" --port "$port" >"$dir/second.log" 2>&1
rc=$?
set -e
[ "$rc" = 1 ] || fail "a second desk on port $port ended with $rc: $(cat "$dir/second.log")"
grep -q "cannot listen on 127.0.0.1:$port" "$dir/second.log" || fail "unclear refusal: $(cat "$dir/second.log")"
token=${t1Url#*\?t=}
for _ in 1 2 3 4 5 6 7 8; do
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/batches?t=$token")" = 200 ] ||
    fail "the first desk does not answer every request on its port"
done

if ! command -v chromium >/dev/null || ! command -v node >/dev/null; then
  echo "desk batches: chromium or node missing (scripts/setup installs chromium); the browser run is skipped"
  exit 77
fi
office t2 "$examples/t2_batch.json" 2
t2Url=$(sed -n 's/^desk: //p' "$dir/t2-desk.log")
# A CO-17 office whose Quebec setup keeps no preparer password: the batch asks for it.
"$kx" init "$dir/co17" --program-kind 2 >/dev/null
"$kx" sandbox --port 0 --plain-port 0 --data-folder "$dir/co17" >"$dir/co17-sandbox.log" 2>&1 &
pids="$pids $!"
wait_for "$dir/co17-sandbox.log" '^serving' "$!"
host=$(grep -o 'CraProductionHost = [0-9.:]*' "$dir/co17-sandbox.log" | head -1 | sed 's/.*= //')
mkdir -p "$dir/co17/documents"
printf '%%PDF-1.4\n%% a financial statement\n' >"$dir/co17/documents/co17-statement.pdf"
sed -e "s#@SANDBOX@#$host#g" -e "s#@DIR@#$dir/co17#g" -e 's#"prepPassword": "demo-qc-pw"#"prepPassword": ""#' \
  "$examples/co17_batch.json" >"$dir/co17.json"
"$kx" load "$dir/co17" "$dir/co17.json" >/dev/null
"$kx" serve "$dir/co17" >"$dir/co17-desk.log" 2>&1 &
pids="$! $pids"
wait_for "$dir/co17-desk.log" '^desk: http://127.0.0.1:' "$!"
co17Url=$(sed -n 's/^desk: //p' "$dir/co17-desk.log")
node --no-warnings --experimental-websocket "$here/desk_batches.mjs" "$t1Url" "$dir/t1" "$t2Url" "$shots" "$co17Url"
# The password typed in the page went to that run only: nothing in the data folder or the desk's log
# holds it.
if grep -rlaF 'typed-pw-42' "$dir/co17" "$dir/co17-desk.log"; then fail "a password typed at the desk was kept"; fi
echo "desk batches: ok (screenshots in $shots)"
