#!/usr/bin/env bash
# Sends one large supporting document (default 300 MB) through the document submission (EDoc) to the
# local sandbox and prints the sending process's peak resident size beside the document's size: the
# document is streamed from its file in blocks, so the peak stays flat whatever the document's size.
#
#   bench/edoc_large_document.sh KXEFILE [MEGABYTES]
#
# The sandbox runs as its own process (it keeps what it receives in memory); only `kxefile documents`
# is measured, with /usr/bin/time. Exit status 0 when the document was accepted and measured.
set -euo pipefail
kx=$1
megabytes=${2:-300}
dir=$(mktemp -d "${TMPDIR:-/tmp}/kxedoc-bench-XXXXXX")
sandbox=
cleanup() {
  if [ -n "$sandbox" ]; then
    kill -INT "$sandbox" 2>/dev/null || true
    wait "$sandbox" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

"$kx" init "$dir/office" >/dev/null
cat >"$dir/fixture.json" <<'JSON'
{"efileSetup": [{"programKind": 1, "record": 0, "prepNumber": "K1234", "prepPassword": "bench-pw", "carrierType": 10,
                 "correctSetup": 1, "auto": 1}],
 "clients": [{"familyId": 1, "clientId": 11, "firstName": "Marie", "lastName": "Tremblay"}],
 "settings": {"ExchangePauseMs": 0}}
JSON
"$kx" load "$dir/office" "$dir/fixture.json" >/dev/null
# Random bytes, not a sparse file: the whole file is read from the disk cache and sent.
head -c "$((megabytes * 1024 * 1024))" /dev/urandom >"$dir/large.pdf"

"$kx" sandbox --port 0 --plain-port 0 --data-folder "$dir/office" >"$dir/sandbox.log" 2>&1 &
sandbox=$!
for _ in $(seq 1 100); do
  grep -q '^serving' "$dir/sandbox.log" && break
  sleep 0.1
done
grep -q '^serving' "$dir/sandbox.log" || { cat "$dir/sandbox.log"; echo "the sandbox did not start" >&2; exit 1; }

/usr/bin/time -v "$kx" documents "$dir/office" --client 1:11 --form 13 --confirmation BENCH0001 \
  "$dir/large.pdf" >"$dir/documents.log" 2>"$dir/time.log" </dev/null || {
  cat "$dir/documents.log" "$dir/time.log"
  echo "the document was not accepted" >&2
  exit 1
}
peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/time.log")
seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$dir/time.log")
echo "edoc document=${megabytes}MB peak_rss=$((peak / 1024))MB elapsed=${seconds}"
