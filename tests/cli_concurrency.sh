#!/usr/bin/env bash
# Two offices' worth of work on one data folder at the same time, through the real binary and the
# sandbox: in every round two `transmit` runs of different batches and an `acks` run start together on
# a fresh copy of a data folder. Afterwards the folder must be as one run after the other would have
# left it: each return taken its own interchange number, the archive's data file whole from front to
# back with exactly the records its index names, every client recorded once, and every exit code
# saying what really happened.
#   cli_concurrency.sh KXEFILE FIXTURE [ROUNDS]
set -uo pipefail
kx=$1
fixture=$2
rounds=${3:-20}
. "$(dirname "$0")/cli_support.sh"
cli_workdir kxconc
failures=0
fail() {
  echo "FAIL (round $round): $*"
  failures=$((failures + 1))
}
round=setup

template=$dir/template
"$kx" init "$template" >/dev/null && "$kx" load "$template" "$fixture" >/dev/null || { echo "FAIL: init"; exit 1; }
start_sandbox "$dir/sandbox.log" --data-folder "$template"

# The counter file as a first batch leaves it (the setup block's number, 41), so it can be compared.
printf 'ISA=41\0' >"$template/T1/KX1EFISA.GBL"
# counter FOLDER: the number the interchange counter file holds (the next one to be handed out).
counter() { tr -d '\0' <"$1/T1/KX1EFISA.GBL" | sed 's/^ISA=//'; }

# i32 FILE OFFSET: the little-endian 32-bit word at OFFSET.
i32() { od -An -t d4 -j "$2" -N 4 "$1" | tr -d ' '; }

# check_archive FOLDER: walks the data file from the front, record by record (header size, magic,
# length, and a trailer holding the record's own offset), and compares what it found with the index.
check_archive() {
  local folder=$1 data=$1/T1/2024/KX1EA24 size pos=0 walked=() indexed=() n
  [ -f "$data" ] || { fail "no archive data file"; return; }
  size=$(stat -c %s "$data")
  while [ "$pos" -lt "$size" ]; do
    if [ "$(i32 "$data" "$pos")" != 96 ] || [ "$(dd if="$data" bs=1 skip=$((pos + 4)) count=7 2>/dev/null)" != 0123456 ]; then
      fail "the archive data file has no record header at byte $pos of $size"
      return
    fi
    n=$(i32 "$data" $((pos + 20)))
    if [ "$n" -lt 0 ] || [ $((pos + 100 + n)) -gt "$size" ] || [ "$(i32 "$data" $((pos + 96 + n)))" != "$pos" ]; then
      fail "the archive record at byte $pos is torn (length $n, file $size bytes)"
      return
    fi
    walked+=("$(i32 "$data" $((pos + 28))):$pos")
    pos=$((pos + 100 + n))
  done
  mapfile -t indexed < <("$kx" archive "$folder" --json 2>/dev/null |
    awk -F'[:,]' '/"id":/ {id=$2+0} /"offset":/ {print id ":" $2+0}' | sort -n)
  mapfile -t walked < <(printf '%s\n' "${walked[@]}" | sort -n)
  [ "${walked[*]}" = "${indexed[*]}" ] ||
    fail "the archive index (id:offset ${indexed[*]}) is not the data file (${walked[*]})"
  [ "${#walked[@]}" -eq 3 ] || fail "${#walked[@]} archive records, not 3 (one result per return)"
}

for round in $(seq 1 "$rounds"); do
  office=$dir/office$round
  cp -a "$template" "$office"
  # The copy names the template in its setup file; one command repoints it before the runs start.
  "$kx" show "$office" context >/dev/null 2>&1 || fail "show context on the copy"
  before=$(counter "$office")

  "$kx" transmit "$office" --client 1:11 --json </dev/null >"$dir/a.json" 2>"$dir/a.log" &
  a=$!
  "$kx" transmit "$office" --client 2:21 --client 3:31 --json </dev/null >"$dir/b.json" 2>"$dir/b.log" &
  b=$!
  "$kx" acks "$office" --json </dev/null >"$dir/c.json" 2>"$dir/c.log" &
  c=$!
  wait "$a"; rc_a=$?
  wait "$b"; rc_b=$?
  wait "$c"; rc_c=$?

  # Both transmits waited their turn where they met: every return went and was accepted.
  for run in "a $rc_a 1" "b $rc_b 2"; do
    set -- $run
    grep -q "\"exitCode\": $2" "$dir/$1.json" || fail "transmit $1 exited $2, its output says otherwise: $(cat "$dir/$1.json")"
    [ "$2" -eq 0 ] || fail "transmit $1 exited $2: $(cat "$dir/$1.json" "$dir/$1.log")"
    grep -q "\"accepted\": $3" "$dir/$1.json" || fail "transmit $1 did not report $3 accepted: $(cat "$dir/$1.json")"
  done
  batch_a=$(grep -o '"batch": [0-9]*' "$dir/a.json")
  batch_b=$(grep -o '"batch": [0-9]*' "$dir/b.json")
  [ -n "$batch_a" ] && [ "$batch_a" != "$batch_b" ] || fail "the two runs stored the same batch ($batch_a, $batch_b)"

  # acks either did everything or said what it left (files another run was still handling).
  grep -q "\"exitCode\": $rc_c" "$dir/c.json" || fail "acks exited $rc_c, its output says otherwise: $(cat "$dir/c.json")"
  case $rc_c in
    0) ;;
    4) grep -Eq '"keptIn(Outgoing|Incoming)": [1-9]' "$dir/c.json" || fail "acks exited 4 and kept nothing: $(cat "$dir/c.json")" ;;
    *) fail "acks exited $rc_c: $(cat "$dir/c.json" "$dir/c.log")" ;;
  esac
  # Whatever was left is taken in by a run on its own, and then nothing stays.
  out=$("$kx" acks "$office" </dev/null 2>&1) || fail "acks after the round exited $?: $out"
  [ -z "$(ls -A "$office/E_IN")" ] || fail "files stay in E_IN: $(ls "$office/E_IN")"
  [ -z "$(ls -A "$office/E_OUT")" ] || fail "files stay in E_OUT: $(ls "$office/E_OUT")"

  # One interchange number for each of the three returns: a number taken twice would advance the
  # counter by less.
  after=$(counter "$office")
  [ $((after - before)) -eq 3 ] || fail "the interchange counter went from $before to $after for 3 returns"

  for client in "1 11" "2 21" "3 31"; do
    out=$("$kx" show "$office" client $client --json 2>&1)
    [ "$(grep -c '"rowName": "return accepted"' <<<"$out")" -eq 1 ] ||
      fail "client $client does not have exactly one accepted history row: $out"
    [ "$(grep -c '"eventName": "return accepted"' <<<"$out")" -eq 1 ] ||
      fail "client $client does not have exactly one accepted audit event"
  done
  check_archive "$office"
  [ "$failures" -eq 0 ] || break
  rm -rf "$office"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "$rounds rounds: no number taken twice, archive and database consistent"
