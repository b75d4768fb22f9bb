#!/usr/bin/env bash
# Every example office with its marked passwords, filed through the command-line host against the
# sandbox: afterwards no file the runs left (data folder, temporary folder, captures, E_OUT, E_IN,
# archive, reports), no line of the command output holds a password. The host database (the setup
# store) and the sandbox's record of what the authority received keep them on purpose.
set -euo pipefail
kx=$1
examples=$2
. "$(dirname "$0")/cli_support.sh"
cli_workdir kxsecrets
fail() { echo "FAIL: $*"; exit 1; }

for example in t1_batch t2_batch t3_batch alberta_batch quebec_batch; do
  office="$dir/$example"
  out="$dir/$example.out"
  export TMPDIR="$dir/$example-tmp"
  mkdir -p "$TMPDIR"
  "$kx" init "$office" >"$out" 2>&1
  start_sandbox "$dir/$example-sandbox.log" --data-folder "$office" --record "$dir/$example-record"
  # The Quebec example names the sandbox as it runs and documents in the data folder.
  host=$(grep -o 'CraProductionHost = [0-9.:]*' "$dir/$example-sandbox.log" | head -1 | sed 's/.*= //')
  mkdir -p "$office/documents"
  printf '%%PDF-1.4\n%% a scanned receipt\n' >"$office/documents/receipt-1.pdf"
  printf '%%PDF-1.4\n%% a signed MR-69 form\n' >"$office/documents/mandate-51.pdf"
  sed -e "s#@SANDBOX@#$host#g" -e "s#@DIR@#${office%/}#g" "$examples/$example.json" >"$dir/$example.json"
  "$kx" load "$office" "$dir/$example.json" >>"$out" 2>&1
  for batch in $(grep -o '"batch": *[0-9]*' "$examples/$example.json" | grep -o '[0-9]*$' | sort -u); do
    "$kx" transmit "$office" --batch "$batch" </dev/null >>"$out" 2>&1 || fail "$example batch $batch: $(cat "$out")"
  done
  "$kx" acks "$office" </dev/null >>"$out" 2>&1 || true
  stop_sandbox
  cat "$dir/$example-sandbox.log" >>"$out"
  secrets=$(grep -o '"prepPassword": *"[^"]*"' "$examples/$example.json" | sed 's/.*: *"\(.*\)"/\1/' | sort -u)
  [ -n "$secrets" ] || fail "$example names no password"
  # The authority received them: the search does find them where they are.
  for secret in $secrets; do
    if ! grep -rqF -- "$secret" "$office"/kxhost.db* "$dir/$example-record" 2>/dev/null; then
      fail "$example: $secret is in neither the setup store nor the record"
    fi
    leaks=$(grep -rlF -- "$secret" "$office" "$TMPDIR" "$out" 2>/dev/null | grep -v '/kxhost\.db' || true)
    [ -z "$leaks" ] || fail "$example: a password was left in: $leaks"
  done
done
echo "no password outside the setup store and the record"
