#!/usr/bin/env bash
# The desk on the office network (`kxefile serve --listen`): accounts made on the command line only,
# TLS with the desk's own certificate (a client pinning another key notices), sign-in and sign-out,
# idle expiry, session fixation, CSRF and cross-site refusals, roles, a preparer's batch in the audit
# trail under their name, and sign-in guessing slowed (counted, not timed).
set -euo pipefail
kx=$1
fixture=$2
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/kxoffice-XXXXXX")
pids=''
cleanup() {
  for pid in $pids; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
wait_for() {  # FILE PATTERN PID
  local deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || fail "ended: $(cat "$1")"
    sleep 0.05
  done
  fail "no '$2' in $1"
}

f=$dir/office
"$kx" init "$f" >/dev/null
"$kx" load "$f" "$fixture" >/dev/null
"$kx" sandbox --port 0 --plain-port 0 --data-folder "$f" >"$dir/sandbox.log" 2>&1 &
pids="$pids $!"
wait_for "$dir/sandbox.log" '^serving' "$!"

# No administrator yet: the network desk does not start (the first one is made here, on the server).
if "$kx" serve "$f" --listen 127.0.0.1:0 >"$dir/refused.log" 2>&1; then fail "the desk started without an administrator"; fi
grep -q 'no administrator' "$dir/refused.log" || fail "unclear refusal: $(cat "$dir/refused.log")"
# Passwords never come from the command line; short ones are refused.
if "$kx" user add "$f" ann --role administrator --password Secret-admin-1 </dev/null >/dev/null 2>&1; then
  fail "a password was taken from the command line"
fi
echo 'short' | "$kx" user add "$f" ann --role administrator >/dev/null 2>&1 && fail "a short password was taken"
printf 'Secret-admin-1\n' >"$dir/ann.pw"
"$kx" user add "$f" ann --role administrator --password-file "$dir/ann.pw" >/dev/null
echo 'Secret-prep-22' | "$kx" user add "$f" pat --role preparer >/dev/null
echo 'Secret-view-333' | "$kx" user add "$f" vic --role viewer >/dev/null
echo 'Secret-dup-4444' | "$kx" user add "$f" vic --role viewer >/dev/null 2>&1 && fail "a second account vic was made"
[ "$(stat -c %a "$f/desk.db")" = 600 ] || fail "desk.db is not private"
if grep -aq 'Secret-' "$f/desk.db" "$f/desk.db-wal" 2>/dev/null; then fail "a password is stored in the clear"; fi
"$kx" user list "$f" | grep -q '^pat  *preparer' || fail "user list: $("$kx" user list "$f")"

# The first wait after the free failed sign-ins is long here, so that the guessing below is refused by
# counting alone, however slow the machine (with the default second, a slow sign-in outlasts the wait).
echo 'DeskSignInWaitSeconds = 600' >>"$f/kxwefile.conf"
"$kx" serve "$f" --listen 127.0.0.1:0 >"$dir/desk.log" 2>"$dir/desk.err" &
desk=$!
pids="$desk $pids"
wait_for "$dir/desk.log" '^desk: https://' "$desk"
base=$(sed -n 's/^desk: //p' "$dir/desk.log")
base=${base%/}
pin=$(sed -n 's/^certificate key pin: //p' "$dir/desk.log")
printed=$(sed -n 's/^certificate SHA-256 fingerprint: //p' "$dir/desk.log")
for file in desk-cert.pem desk-key.pem; do
  [ "$(stat -c %a "$f/$file")" = 600 ] || fail "$file is not private"
done
actual=$(openssl x509 -in "$f/desk-cert.pem" -noout -fingerprint -sha256 | sed 's/.*=//')
[ "$printed" = "$actual" ] || fail "the printed fingerprint $printed is not the certificate's $actual"

# A client that pins the desk's key connects; one that pins another key refuses the desk.
curl -s -k -o /dev/null --pinnedpubkey "$pin" "$base/login" || fail "the printed pin does not match the desk's key"
wrong=sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=
rc=0
curl -s -k -o /dev/null --pinnedpubkey "$wrong" "$base/login" || rc=$?
[ "$rc" = 90 ] || fail "a client pinning another key was not stopped (curl exit $rc)"
# Without the certificate a client refuses (it is not from a public authority); with it, it verifies.
if curl -s -o /dev/null "$base/login"; then fail "the desk's certificate was trusted without being given"; fi
if curl -s -o /dev/null "http://${base#https://}/login"; then fail "the desk answered plain HTTP"; fi

cert=$f/desk-cert.pem
c() { curl -s --cacert "$cert" "$@"; }
code() { c -o "$dir/answer" -w '%{http_code}' "$@"; }
c -D - -o /dev/null "$base/login" | grep -qi '^strict-transport-security: max-age=' || fail "no HSTS header"
[ "$(code -H 'Host: attacker.example' "$base/login")" = 403 ] || fail "a name outside the certificate was answered"

login() {  # JAR NAME PASSWORD [CURL OPTION...]: the sign-in's HTTP status; DIR/login-headers has its answer
  local jar=$1 name=$2 password=$3
  shift 3
  c -c "$jar" -b "$jar" "$@" -o "$dir/login.html" "$base/login"
  local form
  form=$(sed -n 's/.*name="login" value="\([0-9a-f]*\)".*/\1/p' "$dir/login.html")
  c -c "$jar" -b "$jar" "$@" -D "$dir/login-headers" -o "$dir/answer" -w '%{http_code}' \
    --data-urlencode "login=$form" --data-urlencode "name=$name" --data-urlencode "password=$password" "$base/login"
}
session_of() { sed -n 's/.*__Host-kxdesk[[:space:]]*\([0-9a-f]*\)$/\1/p' "$1"; }
token_of() {  # JAR: the CSRF token of the session's pages
  c -b "$1" "$base/clients" | sed -n 's/.*data-token="\([0-9a-f]*\)".*/\1/p'
}

# The pages need a session.
[ "$(code "$base/clients")" = 303 ] || fail "a page was answered without a session"

# Wrong name and wrong password get the same answer.
[ "$(login "$dir/x.jar" pat wrong-password)" = 401 ] || fail "a wrong password was not refused"
cp "$dir/answer" "$dir/wrong-password.html"
[ "$(login "$dir/x.jar" nobody wrong-password)" = 401 ] || fail "an unknown name was not refused like a wrong password"
diff <(grep -o '<p role="alert"[^<]*</p>' "$dir/wrong-password.html") <(grep -o '<p role="alert"[^<]*</p>' "$dir/answer") ||
  fail "the answers tell an unknown name from a wrong password"
# The login form's own token: a sign-in posted without the form (from elsewhere) is refused.
[ "$(code -d 'name=pat&password=Secret-prep-22' "$base/login")" = 403 ] || fail "a sign-in without its form was taken"

# Session fixation: an id the browser brings is never the signed-in one.
printf '127.0.0.1\tFALSE\t/\tTRUE\t0\t__Host-kxdesk\t00112233445566778899aabbccddeeff\n' >"$dir/pat.jar"
[ "$(login "$dir/pat.jar" pat Secret-prep-22)" = 303 ] || fail "pat could not sign in: $(cat "$dir/answer")"
grep -i '^set-cookie: __Host-kxdesk=' "$dir/login-headers" | grep -i 'secure' | grep -i 'httponly' |
  grep -qi 'samesite=strict' || fail "the session cookie lacks its flags: $(cat "$dir/login-headers")"
patId=$(session_of "$dir/pat.jar")
[ -n "$patId" ] && [ "$patId" != 00112233445566778899aabbccddeeff ] || fail "the session id did not change at sign-in"
[ "${#patId}" = 32 ] || fail "the session id is not 128 bits: $patId"
[ "$(code -b '__Host-kxdesk=00112233445566778899aabbccddeeff' "$base/clients")" = 303 ] || fail "the planted id works"
patToken=$(token_of "$dir/pat.jar")
[ -n "$patToken" ] || fail "no CSRF token on the pages"

# CSRF and cross-site posts (the token rides in the form's address, as the pages put it).
start='client=1:11&federal=1'
[ "$(code -b "$dir/pat.jar" -d "$start" "$base/batches/start")" = 403 ] || fail "a post without the CSRF token was taken"
[ "$(code -b "$dir/pat.jar" -d "$start" "$base/batches/start?t=0123456789abcdef0123456789abcdef")" = 403 ] ||
  fail "a post with another CSRF token was taken"
[ "$(code -b "$dir/pat.jar" -H 'Origin: https://attacker.example' -d "$start" "$base/batches/start?t=$patToken")" = 403 ] ||
  fail "a cross-site post (Origin) was taken"
[ "$(code -b "$dir/pat.jar" -H 'Sec-Fetch-Site: cross-site' -d "$start" "$base/batches/start?t=$patToken")" = 403 ] ||
  fail "a cross-site post (Sec-Fetch-Site) was taken"

# A refused post's unread body does not become the next request on the same connection.
after=$(c -o /dev/null -w '%{http_code}' -H 'Origin: https://attacker.example' -d "$start" "$base/batches/start" \
  --next --cacert "$cert" -o /dev/null -w ' %{http_code}' "$base/login")
[ "$after" = '403 200' ] || fail "the request after a refused post: $after"

# A viewer sees the pages and is refused a batch, with a page that says why.
[ "$(login "$dir/vic.jar" vic Secret-view-333)" = 303 ] || fail "vic could not sign in"
vicToken=$(token_of "$dir/vic.jar")
[ "$(code -b "$dir/vic.jar" "$base/batches")" = 200 ] || fail "a viewer was refused a page"
[ "$(code -b "$dir/vic.jar" -d "$start" "$base/batches/start?t=$vicToken")" = 403 ] || fail "a viewer started a batch"
grep -q 'needs a preparer' "$dir/answer" || fail "unclear refusal: $(cat "$dir/answer")"
[ "$(code -b "$dir/vic.jar" -d "" "$base/incoming/run?t=$vicToken")" = 403 ] || fail "a viewer ran the incoming processing"

# The accounts page is the administrators'.
[ "$(code -b "$dir/vic.jar" "$base/accounts")" = 403 ] || fail "a viewer saw the accounts"
[ "$(code -b "$dir/pat.jar" "$base/accounts")" = 403 ] || fail "a preparer saw the accounts"
[ "$(login "$dir/ann.jar" ann Secret-admin-1)" = 303 ] || fail "ann could not sign in"
[ "$(code -b "$dir/ann.jar" "$base/accounts")" = 200 ] && grep -q '<td>pat</td><td>preparer</td>' "$dir/answer" ||
  fail "the administrator's accounts page: $(cat "$dir/answer")"

# The preparer's batch: named in its log and in the audit trail.
[ "$(code -b "$dir/pat.jar" -d "$start" "$base/batches/start?t=$patToken")" = 303 ] || fail "pat's batch: $(cat "$dir/answer")"
deadline=$((SECONDS + 120))
while c -b "$dir/pat.jar" "$base/api/job?t=$patToken" | grep -q '"running":true'; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the batch did not end"
  sleep 0.2
done
c -b "$dir/pat.jar" "$base/api/job?t=$patToken" | grep -q 'started by pat' || fail "the batch's log does not name pat"
"$kx" audit "$f" | grep -q ' pat  *started a batch of clients 1:11 (federal)' || fail "audit: $("$kx" audit "$f")"
"$kx" audit "$f" | grep -q ' vic  *started' && fail "a refused batch is in the audit trail"

# Sign-out ends the session on the server, not only in the browser.
cp "$dir/pat.jar" "$dir/pat-copy.jar"
[ "$(code -b "$dir/pat.jar" -c "$dir/pat.jar" -d "" "$base/logout?t=$patToken")" = 303 ] || fail "sign-out failed"
[ "$(code -b "$dir/pat-copy.jar" "$base/clients")" = 303 ] || fail "the session lived on after sign-out"
"$kx" audit "$f" | grep -q ' pat  *signed out' || fail "the sign-out is not in the audit trail"

# Idle expiry, on a desk of its own whose sessions end after 3 idle seconds (a busy machine must not
# end the other desks' sessions between two steps of this test).
e=$dir/idle
"$kx" init "$e" >/dev/null
echo 'DeskIdleSeconds = 3' >>"$e/kxwefile.conf"
"$kx" user add "$e" ann --role administrator --password-file "$dir/ann.pw" >/dev/null
"$kx" serve "$e" --listen 127.0.0.1:0 >"$dir/idle-desk.log" 2>&1 &
pids="$! $pids"
wait_for "$dir/idle-desk.log" '^desk: https://' "$!"
officeBase=$base
base=$(sed -n 's/^desk: //p' "$dir/idle-desk.log")
base=${base%/}
cert=$e/desk-cert.pem
[ "$(login "$dir/idle.jar" ann Secret-admin-1)" = 303 ] || fail "ann could not sign in to the idle desk"
[ "$(code -b "$dir/idle.jar" "$base/clients")" = 200 ] || fail "a session ended at once"
sleep 4
[ "$(code -b "$dir/idle.jar" "$base/clients")" = 303 ] || fail "an idle session did not expire"
base=$officeBase
cert=$f/desk-cert.pem

# A new password or a removed account ends the account's sessions at their next request.
[ "$(login "$dir/pat4.jar" pat Secret-prep-22)" = 303 ] || fail "pat could not sign in again"
[ "$(login "$dir/vic2.jar" vic Secret-view-333)" = 303 ] || fail "vic could not sign in again"
echo 'Secret-prep-55' | "$kx" user passwd "$f" pat >/dev/null
"$kx" user remove "$f" vic >/dev/null
[ "$(code -b "$dir/pat4.jar" "$base/clients")" = 303 ] || fail "a session outlived its account's new password"
[ "$(code -b "$dir/vic2.jar" "$base/clients")" = 303 ] || fail "a session outlived its account"
echo 'Secret-view-333' | "$kx" user add "$f" vic --role viewer >/dev/null
echo 'Secret-prep-22' | "$kx" user passwd "$f" pat >/dev/null

# Two preparers' batches on a folder whose authority never answers: the second waits (shown, not
# refused) and starts by itself when the first ends; the pages answer meanwhile.
s=$dir/stall
"$kx" init "$s" >/dev/null
"$kx" load "$s" "$fixture" >/dev/null
mkdir "$dir/stall-scenario"
echo '{"answers": [{"path": "/ebci/pfeo/ws/services/FileReturnService?wsdl", "default": true, "fault": "stall"}]}' \
  >"$dir/stall-scenario/scenario.json"
"$kx" sandbox --port 0 --plain-port 0 --data-folder "$s" --scenario "$dir/stall-scenario" >"$dir/stall-sandbox.log" 2>&1 &
pids="$pids $!"
wait_for "$dir/stall-sandbox.log" '^serving' "$!"
"$kx" user add "$s" ann --role administrator --password-file "$dir/ann.pw" >/dev/null
echo 'Secret-prep-22' | "$kx" user add "$s" pat --role preparer >/dev/null
echo 'Secret-pia-4444' | "$kx" user add "$s" pia --role preparer >/dev/null
"$kx" serve "$s" --listen 127.0.0.1:0 >"$dir/stall-desk.log" 2>&1 &
pids="$! $pids"
wait_for "$dir/stall-desk.log" '^desk: https://' "$!"
officeBase=$base
base=$(sed -n 's/^desk: //p' "$dir/stall-desk.log")
base=${base%/}
cert=$s/desk-cert.pem
[ "$(login "$dir/p.jar" pat Secret-prep-22)" = 303 ] || fail "pat could not sign in to the second desk"
[ "$(login "$dir/q.jar" pia Secret-pia-4444)" = 303 ] || fail "pia could not sign in"
pToken=$(token_of "$dir/p.jar")
qToken=$(token_of "$dir/q.jar")
[ "$(code -b "$dir/p.jar" -d 'client=1:11&federal=1' "$base/batches/start?t=$pToken")" = 303 ] || fail "pat's batch"
[ "$(code -b "$dir/q.jar" -d 'client=2:21&federal=1' "$base/batches/start?t=$qToken")" = 303 ] ||
  fail "the second batch was refused: $(cat "$dir/answer")"
[ "$(code -b "$dir/q.jar" "$base/batches")" = 200 ] || fail "the batches page during a batch"
grep -q 'batch of clients 2:21 (federal), asked for by pia' "$dir/answer" || fail "the waiting batch is not shown"
[ "$(code -b "$dir/q.jar" "$base/clients")" = 200 ] || fail "the clients page during a batch"
job() { c -b "$dir/p.jar" "$base/api/job?t=$pToken"; }
job | grep -q '"running":true' || fail "pat's batch is not running: $(job)"
job | grep -q 'started by pat' || fail "the running batch is not pat's: $(job)"
[ "$(code -b "$dir/p.jar" -d '' "$base/batches/cancel?t=$pToken")" = 303 ] || fail "pat's cancel"
deadline=$((SECONDS + 120))
until job | grep -q 'started by pia'; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the waiting batch did not start: $(job)"
  sleep 0.2
done
[ "$(code -b "$dir/q.jar" "$base/batches")" = 200 ] && ! grep -q 'id="waiting"' "$dir/answer" ||
  fail "the started batch is still shown waiting"
[ "$(code -b "$dir/q.jar" -d '' "$base/batches/cancel?t=$qToken")" = 303 ] || fail "pia's cancel"
"$kx" audit "$s" | grep -q ' pia  *started a batch of clients 2:21 (federal)' || fail "audit: $("$kx" audit "$s")"
"$kx" audit "$s" | grep -q ' pat  *cancelled the batch' || fail "audit: $("$kx" audit "$s")"
base=$officeBase
cert=$f/desk-cert.pem

# In the browser: sign-in, the cookie as kept, a batch from the form, a cross-site form, sign-out.
if command -v chromium >/dev/null && command -v node >/dev/null; then
  node --no-warnings --experimental-websocket "$here/desk_office.mjs" "$base" "$pin" pat Secret-prep-22 ||
    fail "the browser run"
  [ "$("$kx" audit "$f" | grep -c 'started a batch of clients 3:31')" = 1 ] || fail "audit: $("$kx" audit "$f")"
else
  echo "desk office: chromium or node missing (scripts/setup installs chromium); the browser run is skipped"
fi

# Guessing (from an address of its own): after three failures each attempt waits longer; attempts in the wait are refused unchecked,
# even with the right password. Counted, not timed.
refused=0 checked=0
for i in 1 2 3 4 5 6 7 8 9 10; do
  case $(login "$dir/guess.jar" ann "guess-$i" --interface 127.0.0.3) in
    401) checked=$((checked + 1)) ;;
    429) refused=$((refused + 1)) ;;
    *) fail "guess $i: $(cat "$dir/answer")" ;;
  esac
done
# (Three free, then the wait of ten minutes: every later attempt is refused unchecked.)
[ "$checked" = 3 ] && [ "$refused" = 7 ] ||
  fail "guessing was not slowed: $checked checked, $refused refused"
[ "$(login "$dir/guess.jar" ann Secret-admin-1 --interface 127.0.0.3)" = 429 ] || fail "the right password was checked in the wait"
grep -q 'Try again in' "$dir/answer" || fail "unclear refusal: $(cat "$dir/answer")"
# Per account: ann from another address waits too; per address: pat from the guessing address waits,
# from another address signs in.
[ "$(login "$dir/ann2.jar" ann Secret-admin-1 --interface 127.0.0.2)" = 429 ] || fail "the account's wait was not kept"
[ "$(login "$dir/pat2.jar" pat Secret-prep-22 --interface 127.0.0.3)" = 429 ] || fail "the address's wait was not kept"
[ "$(login "$dir/pat3.jar" pat Secret-prep-22 --interface 127.0.0.2)" = 303 ] || fail "another address was kept waiting"

if grep -q 'Secret-\|guess-' "$dir/desk.err" "$dir/desk.log"; then fail "a password reached the desk's log"; fi
grep -q 'failed sign-in as "ann" from 127.0.0.3' "$dir/desk.err" || fail "failed sign-ins are not logged: $(cat "$dir/desk.err")"
echo "desk office: ok"
