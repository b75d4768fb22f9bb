#!/usr/bin/env bash
# The e-file desk (`kxefile serve`) on a demo-like data folder with the sandbox: what it refuses
# (no token, another Host, another site, unknown ids, a folder that is not a data folder), then the
# browser run (desk_browser.mjs) in headless Chromium, screenshots into SHOTS.
set -euo pipefail
kx=$1
fixture=$2
shots=$3
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/kxdesk-XXXXXX")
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
    grep -q "$2" "$1" && return 0
    kill -0 "$3" 2>/dev/null || fail "ended: $(cat "$1")"
    sleep 0.05
  done
  fail "no '$2' in $1"
}

mkdir "$dir/not-a-folder"
if "$kx" serve "$dir/not-a-folder" >"$dir/refused.log" 2>&1; then fail "serve started on a folder that is not a data folder"; fi
grep -q 'not a data folder' "$dir/refused.log" || fail "unclear refusal: $(cat "$dir/refused.log")"

office() {  # NAME [SANDBOX OPTION...]: the fixture's data folder with its sandbox and desk (DIR/NAME-desk.log has its address)
  local name=$1
  shift
  "$kx" init "$dir/$name" >/dev/null
  "$kx" load "$dir/$name" "$fixture" >/dev/null
  "$kx" sandbox --port 0 --plain-port 0 --data-folder "$dir/$name" "$@" >"$dir/$name-sandbox.log" 2>&1 &
  pids="$pids $!"
  wait_for "$dir/$name-sandbox.log" '^serving' "$!"
  "$kx" serve "$dir/$name" >"$dir/$name-desk.log" 2>&1 &
  pids="$! $pids"
  wait_for "$dir/$name-desk.log" '^desk: http://127.0.0.1:' "$!"
}
office office
url=$(sed -n 's/^desk: //p' "$dir/office-desk.log")
base=${url%/\?t=*}
token=${url#*\?t=}

code() { curl -s -o "$dir/answer" -w '%{http_code}' "$@"; }
[ "$(code "$base/clients")" = 403 ] || fail "a request without the token was answered"
[ "$(code "$base/clients?t=${token}x")" = 403 ] || fail "a wrong token was accepted"
[ "$(code -H 'Host: attacker.example:80' "$base/clients?t=$token")" = 403 ] || fail "another Host was accepted"
[ "$(code -X POST -H 'Origin: http://attacker.example' "$base/batches/start?t=$token" -d 'client=1:11&federal=1')" = 403 ] ||
  fail "a cross-site POST was accepted"
[ "$(code -H 'Sec-Fetch-Site: cross-site' "$base/clients?t=$token")" = 403 ] || fail "a cross-site request was accepted"
[ "$(code -X OPTIONS -H "Origin: http://attacker.example" "$base/clients?t=$token")" = 403 ] || fail "a preflight was answered"
if curl -s -D - -o /dev/null "$base/clients?t=$token" | grep -i '^access-control-' >/dev/null; then fail "CORS headers sent"; fi
[ "$(code "$base/clients/9/99?t=$token")" = 404 ] || fail "an unknown client is not a 404"
grep -q 'no client 9/99' "$dir/answer" || fail "unclear page for an unknown client: $(cat "$dir/answer")"
[ "$(code "$base/clients/x/1?t=$token")" = 404 ] || fail "a malformed client id is not a 404"
[ "$(code "$base/transmissions/77/original?t=$token")" = 404 ] || fail "an unknown document is not a 404"
[ "$(code "$base/transmissions/77?t=$token")" = 404 ] || fail "an unknown document's report page is not a 404"
[ "$(code "$base/transmissions/reports/3.pdf?t=$token")" = 404 ] || fail "an unknown report's PDF is not a 404"
[ "$(code -X POST -d "" "$base/transmissions/report?t=$token")" = 400 ] || fail "a report of no document was made"
[ "$(code -X POST -d "id=1%3Cb%3E" "$base/transmissions/report?t=$token")" = 400 ] || fail "a malformed document id is not a 400"
if grep -q '<b>' "$dir/answer"; then fail "the report refusal shows input unescaped"; fi
[ "$(code -X POST -d "id=77" "$base/transmissions/report?t=$token")" = 404 ] || fail "a report of an unknown document is not a 404"
[ "$(code -X POST -H 'Sec-Fetch-Site: cross-site' -d "id=1" "$base/transmissions/report?t=$token")" = 403 ] ||
  fail "a cross-site report request was accepted"
[ "$(code "$base/clients?filter=%3Cscript%3E&t=$token")" = 400 ] || fail "a bad filter is not a 400"
[ "$(code -X POST "$base/batches/start?t=$token" -d 'client=1:11%3Cb%3E&federal=1')" = 400 ] ||
  fail "a malformed batch client is not a 400"
if grep -q '<b>' "$dir/answer"; then fail "a page shows input unescaped"; fi
[ "$(code -X POST "$base/batches/start?t=$token" -d 'federal=1')" = 400 ] || fail "a batch without clients started"
[ "$(code -X POST -d "" "$base/batches/cancel?t=$token")" = 409 ] || fail "a cancel without a batch was not refused"
for page in clients clients/1/11 batches incoming transmissions; do
  [ "$(code "$base/$page?t=$token")" = 200 ] || fail "/$page: $(cat "$dir/answer")"
  if grep -q 'demo-pw' "$dir/answer"; then fail "/$page shows a password"; fi
done

if ! command -v chromium >/dev/null || ! command -v node >/dev/null; then
  echo "desk: chromium or node missing (scripts/setup installs chromium); the browser run is skipped"
  exit 77
fi
# A second office whose authority never answers the return: its batch stalls until it is cancelled.
mkdir "$dir/stall-scenario"
echo '{"answers": [{"path": "/ebci/pfeo/ws/services/FileReturnService?wsdl", "default": true, "fault": "stall"}]}' \
  >"$dir/stall-scenario/scenario.json"
office stall --scenario "$dir/stall-scenario"
stallUrl=$(sed -n 's/^desk: //p' "$dir/stall-desk.log")
# A second desk on the same folder: the one-run-at-a-time rule holds across desks.
"$kx" serve "$dir/stall" >"$dir/stall-desk2.log" 2>&1 &
pids="$! $pids"
wait_for "$dir/stall-desk2.log" '^desk: http://127.0.0.1:' "$!"
otherUrl=$(sed -n 's/^desk: //p' "$dir/stall-desk2.log")

# A season's office: 120 clients (three pages of the list), one return rejected by the authority.
node -e '
  const f = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const first = ["Jean", "Luc", "Anne", "Sophie", "Paul", "Nadia", "Omar", "Chloe"];
  const last = ["Gagnon", "Roy", "Cote", "Bouchard", "Gauthier", "Morin", "Lavoie", "Fortin", "Ouellet"];
  const model = f.clients[0];
  for (let i = 0; i < 117; ++i) {
    const c = JSON.parse(JSON.stringify(model));
    c.familyId = 100 + i; c.clientId = 1000 + i; c.memberNo = 1;
    c.firstName = first[i % first.length]; c.lastName = last[(i * 7) % last.length] + " " + "ABCDEFGHIJ"[Math.floor(i / 26)] + "abcdefghijklmnopqrstuvwxyz"[i % 26];
    c.sin = "9" + String(10000000 + i * 7919).slice(-8);
    c.keywords = [[10044, c.firstName + " " + c.lastName]];
    f.clients.push(c);
  }
  require("fs").writeFileSync(process.argv[2], JSON.stringify(f));' "$fixture" "$dir/season.json"
mkdir "$dir/season-scenario"
cat >"$dir/season-scenario/rejected.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><ns2:EfileReturnResponse xmlns:ns2="http://www.cra-arc.gc.ca/xmlns/efile/return"><ns2:ResultCode>150</ns2:ResultCode><ns2:FileReturnResponse><ns2:Rejection><ns2:ErrorCodeDescription><ns2:ErrorCode>E01</ns2:ErrorCode><ns2:EnglishMessage><ns2:MessageText>Schedule missing</ns2:MessageText></ns2:EnglishMessage><ns2:FrenchMessage><ns2:MessageText>Annexe manquante</ns2:MessageText></ns2:FrenchMessage></ns2:ErrorCodeDescription></ns2:Rejection></ns2:FileReturnResponse></ns2:EfileReturnResponse></soapenv:Body></soapenv:Envelope>
EOF
# The first return of a batch is rejected; the authority accepts the others.
echo '{"answers": [{"path": "/ebci/pfeo/ws/services/FileReturnService", "bodyFile": "rejected.xml"}]}' \
  >"$dir/season-scenario/scenario.json"
fixture=$dir/season.json office season --scenario "$dir/season-scenario"
"$kx" transmit "$dir/season" --client 1:11 --client 2:21 >"$dir/season-transmit.log" 2>&1 || true
grep -q '1 rejected' "$dir/season-transmit.log" || fail "the season's batch: $(cat "$dir/season-transmit.log")"
seasonUrl=$(sed -n 's/^desk: //p' "$dir/season-desk.log")

# axe-core checks every page in the browser; npm keeps it in the build folder, not in the tree.
tools=$(dirname "$shots")/node-tools
axe="$tools/node_modules/axe-core/axe.min.js"
if [ ! -f "$axe" ]; then
  npm install --silent --no-audit --no-fund --prefix "$tools" axe-core@4.10.2 >/dev/null ||
    fail "axe-core could not be installed from npm"
fi

AXE_SOURCE="$axe" SEASON_URL="$seasonUrl" \
  node --no-warnings --experimental-websocket "$here/desk_browser.mjs" "$url" "$shots" "$stallUrl" "$otherUrl"
echo "desk: ok (screenshots in $shots)"
