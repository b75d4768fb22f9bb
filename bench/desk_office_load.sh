#!/usr/bin/env bash
# The office desk under load: BROWSERS signed-in clients (default 20) request pages (clients, batches,
# transmissions, the live job view) one after the other, as fast as answers come, while a preparer's
# batch of RETURNS T1 returns (default 400: the desk's batch form, a URL-encoded body, is limited to 8 KiB by
# cpp-httplib, about 450 clients) runs against the sandbox. Reports every answer that was
# not 200, the page times (median, 95th percentile, worst) and the batch's time, and checks the batch
# ended as the same batch run alone on a copy of the folder (every return accepted).
# Usage: bench/desk_office_load.sh KXEFILE [RETURNS [BROWSERS]]
set -euo pipefail
kx=$(realpath "$1")
returns=${2:-400}
browsers=${3:-20}
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/kxload-XXXXXX")
pids=''
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT
wait_for() {
  local deadline=$((SECONDS + 120))
  until grep -q "$2" "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "no '$2' in $1" >&2; exit 1; }
    sleep 0.05
  done
}

node "$top/bench/filing.js" fixture "$returns" "$dir/t1.json"
"$kx" init "$dir/office" >/dev/null
"$kx" load "$dir/office" "$dir/t1.json" >/dev/null
"$kx" sandbox --port 0 --plain-port 0 --data-folder "$dir/office" >"$dir/sandbox.log" 2>&1 &
pids="$pids $!"
wait_for "$dir/sandbox.log" '^serving'
cp -a "$dir/office" "$dir/alone"
printf 'Load-admin-1\n' >"$dir/pw"
"$kx" user add "$dir/office" admin --role administrator --password-file "$dir/pw" >/dev/null
"$kx" user add "$dir/office" prep --role preparer --password-file "$dir/pw" >/dev/null
"$kx" serve "$dir/office" --listen 127.0.0.1:0 >"$dir/desk.log" 2>"$dir/desk.err" &
pids="$! $pids"
wait_for "$dir/desk.log" '^desk: https://'
base=$(sed -n 's/^desk: //p' "$dir/desk.log")
base=${base%/}
c() { curl -s --cacert "$dir/office/desk-cert.pem" "$@"; }
signin() {  # JAR: signs in as prep; prints the session's CSRF token
  c -c "$1" -b "$1" -o "$1.html" "$base/login"
  local form
  form=$(sed -n 's/.*name="login" value="\([0-9a-f]*\)".*/\1/p' "$1.html")
  c -c "$1" -b "$1" -o /dev/null --data-urlencode "login=$form" -d 'name=prep' --data-urlencode 'password=Load-admin-1' \
    "$base/login"
  c -b "$1" "$base/batches" | sed -n 's/.*data-token="\([0-9a-f]*\)".*/\1/p'
}

# The batch alone, on the copy: what the desk's batch must match.
clients=$(node -e 'const f = require(process.argv[1]); console.log(f.clients.map(c => c.familyId + ":" + c.clientId).join(" "))' \
  "$dir/t1.json")
args=()
for id in $clients; do args+=(--client "$id:1"); done
start=$EPOCHREALTIME
"$kx" transmit "$dir/alone" "${args[@]}" </dev/null >"$dir/alone.log" 2>&1 || true
aloneSeconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')

token=$(signin "$dir/prep.jar")
# Every browser signs in first (one password check at a time, a fraction of a second each).
tokens=()
for ((b = 1; b <= browsers; b++)); do tokens[b]=$(signin "$dir/b$b.jar"); done
form=''
for id in $clients; do form+="client=$id&"; done
status=$(c -b "$dir/prep.jar" -o "$dir/start.html" -w '%{http_code}' -d "${form}federal=1" "$base/batches/start?t=$token")
[ "$status" = 303 ] || { echo "the batch did not start ($status): $(head -c 600 "$dir/start.html")" >&2; exit 1; }
start=$EPOCHREALTIME
loads=()
for ((b = 1; b <= browsers; b++)); do
  (
    t=${tokens[b]}
    while c -b "$dir/prep.jar" "$base/api/job?t=$token" | grep -q '"running":true'; do
      c -b "$dir/b$b.jar" -w '%{http_code} %{time_total} %{url_effective}\n' -o /dev/null "$base/clients" \
        -o /dev/null "$base/batches" -o /dev/null "$base/transmissions" -o /dev/null "$base/api/job?t=$t&from=0"
    done >"$dir/b$b.times"
  ) &
  loads+=($!)
done
wait "${loads[@]}"
batchSeconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
c -b "$dir/prep.jar" "$base/api/job?t=$token" >"$dir/job.json"
# The same batch: every return accepted in both, the batch complete in both.
accepted() { grep -o 'Your return has been accepted' "$1" | wc -l; }
deskLine="$(accepted "$dir/job.json") accepted, $(grep -o 'The batch is complete' "$dir/job.json" | wc -l) complete"
aloneLine="$(accepted "$dir/alone.log") accepted, $(grep -o 'The batch is complete' "$dir/alone.log" | wc -l) complete"

cat "$dir"/b*.times >"$dir/all.times"
answers=$(wc -l <"$dir/all.times")
errors=$(awk '$1 != 200' "$dir/all.times" | wc -l)
sort -n -k2 "$dir/all.times" | awk -v n="$answers" '
  { t[NR] = $2 }
  END { p = int(n * 0.95); if (p < 1) p = 1
        printf "page answers: %d; median %.0f ms, 95th percentile %.0f ms, worst %.0f ms\n",
        n, 1000 * t[int((n + 1) / 2)], 1000 * t[p], 1000 * t[n] }'
echo "answers other than 200: $errors"
[ "$errors" = 0 ] || { echo "by status and page:"; awk '$1 != 200 { print $1, $3 }' "$dir/all.times" | sort | uniq -c | head; }
echo "batch of $returns returns with $browsers browsers: ${batchSeconds} s (from the first page request); alone: ${aloneSeconds} s"
echo "desk's batch: $deskLine"
echo "alone:        $aloneLine"
[ "$errors" = 0 ] && [ "$deskLine" = "$returns accepted, 1 complete" ] && [ "$deskLine" = "$aloneLine" ] || { echo "desk load: FAILED" >&2; exit 1; }
echo "desk load: ok"
