#!/usr/bin/env bash
# What the command-line host does with a data folder that is not as it should be, through the real
# kxefile: `cli_safety.sh KXEFILE EXAMPLES PART`, PART one of
#   archive  a damaged archive index or data file stops a batch before anything is sent
#   modes    every folder made is private whatever the umask; a folder or settings file that other
#            users can write is refused
#   temps    temporary result files of killed runs are removed from E_IN, those of live ones kept
#   moved    a desk whose folder was moved away or replaced stops using it and makes nothing anew
set -euo pipefail
kx=$1
examples=$2
part=$3
. "$(dirname "$0")/cli_support.sh"
cli_workdir "kxsafety-$part"
fail() { echo "FAIL [$part]: $*"; exit 1; }

# office NAME EXAMPLE: a data folder filled from docs/examples/EXAMPLE.json.
office() {
  "$kx" init "$dir/$1" >/dev/null
  "$kx" load "$dir/$1" "$examples/$2.json" >/dev/null
}
requests() { find "$dir/requests${1:+/$1}" -type f 2>/dev/null | wc -l; }
# mode PATH: the permission bits as four octal digits.
mode() { stat -c %04a "$1"; }

archive_part() {
  # EXAMPLE CLIENT-SENT-FIRST FILE DAMAGE: FILE is the archive's index or data file, DAMAGE what is
  # done to it. With no client sent first, `acks` makes the (empty) archive files.
  local cases=(
    "t3_batch - index zero-head"
    "t3_batch - index cut-half"
    "t1_batch 1:11 index cut-empty"
    "t1_batch 1:11 index zero-head"
    "t1_batch 1:11 index cut-half"
    "t1_batch 1:11 data zero-head"
  )
  local row example first which damage
  for row in "${cases[@]}"; do
    read -r example first which damage <<<"$row"
    local name="office-$example-$which-$damage"
    office "$name" "$example"
    local o="$dir/$name"
    start_sandbox "$dir/$name-sandbox.log" --data-folder "$o" --record "$dir/requests/$name"
    if [ "$first" = - ]; then
      "$kx" acks "$o" >"$dir/$name-first.log" 2>&1 || fail "$row: acks: $(cat "$dir/$name-first.log")"
    else
      "$kx" transmit "$o" --client "$first" </dev/null >"$dir/$name-first.log" 2>&1 ||
        fail "$row: first transmit: $(cat "$dir/$name-first.log")"
    fi
    local file
    file=$(find "$o"/T*/ -name "KX*E$([ "$which" = index ] && echo I || echo A)[0-9][0-9]" -type f | head -1)
    [ -n "$file" ] || fail "$row: no archive $which file in $o"
    cp "$file" "$dir/$name.kept"
    case $damage in
      zero-head) dd if=/dev/zero of="$file" bs=100 count=1 conv=notrunc 2>/dev/null ;;
      cut-half) truncate -s $(($(stat -c %s "$file") / 2)) "$file" ;;
      cut-empty) truncate -s 0 "$file" ;;
    esac
    local before status=0
    before=$(requests "$name")
    "$kx" transmit "$o" --batch 1 </dev/null >"$dir/$name.log" 2>&1 || status=$?
    [ "$status" -eq 1 ] || fail "$row: transmit exited $status, not 1: $(cat "$dir/$name.log")"
    [ "$(requests "$name")" -eq "$before" ] || fail "$row: a return was sent: $(cat "$dir/$name.log")"
    grep -q 'Nothing was sent' "$dir/$name.log" || fail "$row: no message says why: $(cat "$dir/$name.log")"
    tr -d '\n' <"$dir/$name.log" | grep -F "$file" >/dev/null || fail "$row: the damaged file is not named: $(cat "$dir/$name.log")"
    [ -z "$(ls -A "$o/E_IN")" ] || fail "$row: answers wait in E_IN: $(ls "$o/E_IN")"
    # The same batch goes out once the file is whole again (its exit code also counts the client
    # sent first, which is not what is tried here).
    cp "$dir/$name.kept" "$file"
    "$kx" transmit "$o" --batch 1 </dev/null >"$dir/$name-again.log" 2>&1 || true
    if grep -q 'Nothing was sent' "$dir/$name-again.log"; then fail "$row: refused with the file restored: $(cat "$dir/$name-again.log")"; fi
    [ "$(requests "$name")" -gt "$before" ] || fail "$row: nothing was sent with the file restored"
    stop_sandbox
  done
}

modes_part() {
  # Under umask 000 every folder the host, the module and the sandbox make is 0700.
  (
    umask 000
    "$kx" init "$dir/new/nested/office" >/dev/null
    "$kx" load "$dir/new/nested/office" "$examples/t1_batch.json" >/dev/null
    rm -rf "$dir/new/nested/office/T1"  # made again by the batch (counter file, archive)
    start_sandbox "$dir/modes-sandbox.log" --data-folder "$dir/new/nested/office" --record "$dir/requests/made"
    "$kx" transmit "$dir/new/nested/office" --batch 1 </dev/null >"$dir/modes.log" 2>&1 ||
      fail "transmit under umask 000: $(cat "$dir/modes.log")"
    "$kx" acks "$dir/new/nested/office" >>"$dir/modes.log" 2>&1 || fail "acks: $(cat "$dir/modes.log")"
    stop_sandbox
  )
  local folder
  for folder in "$dir/new" "$dir/new/nested" "$dir/requests" $(find "$dir/new/nested/office" "$dir/requests/made" -type d); do
    [ "$(mode "$folder")" = 0700 ] || fail "$folder was made $(mode "$folder"), not 0700"
  done
  for folder in E_IN E_OUT T1 T1/2024; do
    [ -d "$dir/new/nested/office/$folder" ] || fail "$folder was not made"
  done

  # TARGET MODE [OWNER]: a data folder whose folder or settings file other users can write (or that
  # belongs to another user) is not used by any command; nothing is sent.
  local cases=("folder 0777" "folder 0770" "folder 0702" "settings 0666" "settings 0620" "settings 0602")
  [ "$(id -u)" -eq 0 ] && cases+=("settings 0600 65534" "folder 0700 65534")
  local row target want owner
  for row in "${cases[@]}"; do
    read -r target want owner <<<"$row"
    local o="$dir/office-$target-$want-${owner:-me}"
    office "$(basename "$o")" t1_batch
    start_sandbox "$o-sandbox.log" --data-folder "$o" --record "$dir/requests/refused"
    local path=$o
    [ "$target" = settings ] && path=$o/kxwefile.conf
    chmod "$want" "$path"
    [ -n "$owner" ] && chown "$owner" "$path"
    local cmd status args
    for cmd in transmit show acks; do
      case $cmd in
        transmit) args=(transmit "$o" --batch 1) ;;
        show) args=(show "$o" context) ;;
        acks) args=(acks "$o") ;;
      esac
      status=0
      "$kx" "${args[@]}" </dev/null >"$o.out" 2>&1 || status=$?
      [ "$status" -eq 1 ] || fail "$row: $cmd exited $status, not 1: $(cat "$o.out")"
      grep -qF "$path" "$o.out" || fail "$row: $cmd does not name $path: $(cat "$o.out")"
      grep -q "mode $want" "$o.out" || fail "$row: $cmd does not give the mode $want: $(cat "$o.out")"
    done
    [ -z "$(ls -A "$dir/requests/refused" 2>/dev/null)" ] || fail "$row: a return was sent"
    stop_sandbox
    # Made private again, the folder is used as before.
    [ -n "$owner" ] && chown "$(id -u)" "$path"
    chmod go-w "$path"
    "$kx" show "$o" context >"$o.out" 2>&1 || fail "$row: not used once private: $(cat "$o.out")"
  done
}

temps_part() {
  office office t1_batch
  local o="$dir/office"
  sh -c 'exit 0' &
  local dead=$!
  wait "$dead" || true
  kill -0 "$dead" 2>/dev/null && fail "process $dead still runs"
  local live=1  # init runs as long as the machine does
  # NAME AGE KEPT: a temporary result file, its age, and whether the next run must keep it.
  local cases=(
    "~kxresult.$dead.0.tmp old removed"
    "~kxresult.$dead.17.tmp old removed"
    "~kxresult.$live.0.tmp old kept"
    "~kxresult.$$.3.tmp old kept"
    "~kxresult.$dead.1.tmp new kept"
    "~kxresult.x$dead.0.tmp old kept"
    "~kxresult.$dead.tmp old kept"
    "~kxresult.$dead.0.tmp.part old kept"
  )
  local command
  for command in acks transmit; do
    local row name age want
    for row in "${cases[@]}"; do
      read -r name age want <<<"$row"
      printf 'half a result file' >"$o/E_IN/$name"
      [ "$age" = old ] && touch -d '-1 hour' "$o/E_IN/$name"
    done
    start_sandbox "$dir/temps-sandbox.log" --data-folder "$o"
    if [ "$command" = acks ]; then
      "$kx" acks "$o" >"$dir/temps.log" 2>&1 || true
    else
      "$kx" transmit "$o" --client 2:21 </dev/null >"$dir/temps.log" 2>&1 || fail "transmit: $(cat "$dir/temps.log")"
    fi
    stop_sandbox
    for row in "${cases[@]}"; do
      read -r name age want <<<"$row"
      if [ "$want" = removed ]; then
        [ ! -e "$o/E_IN/$name" ] || fail "$command: $name ($age) was not removed"
        grep -qF "$name: removed from E_IN" "$dir/temps.log" || fail "$command: the log does not name $name: $(cat "$dir/temps.log")"
      else
        [ -e "$o/E_IN/$name" ] || fail "$command: $name ($age) was removed"
        rm -f "$o/E_IN/$name"
      fi
    done
  done
}

moved_part() {
  office office t1_batch
  local o="$dir/office"
  "$kx" serve "$o" >"$dir/desk.log" 2>&1 &
  local desk=$!
  # By the clock, not by a count of polls, which a busy machine would use up.
  local deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    grep -q '^desk: http' "$dir/desk.log" && break
    kill -0 "$desk" 2>/dev/null || { fail "the desk ended: $(cat "$dir/desk.log")"; break; }
    sleep 0.05
  done
  local url base token
  url=$(sed -n 's/^desk: //p' "$dir/desk.log")
  base=${url%/\?t=*}
  token=${url#*\?t=}
  ask() { curl -s -o "$dir/answer" -w '%{http_code}' "$@"; }
  [ "$(ask "$base/clients?t=$token")" = 200 ] || fail "the desk does not answer: $(cat "$dir/answer")"
  grep -q 'Marie' "$dir/answer" || fail "the client list lacks the folder's clients"

  # HOW WORD: the folder moved away (nothing at its place) or replaced by another data folder.
  local cases=("moved gone" "replaced replaced")
  local row how word
  for row in "${cases[@]}"; do
    read -r how word <<<"$row"
    mv "$o" "$dir/office-$how"
    if [ "$how" = replaced ]; then
      "$kx" init "$dir/other" >/dev/null
      mv "$dir/other" "$o"
      find "$o" | sort >"$dir/before"
    fi
    local page
    for page in "clients" "transmissions" "batches" "incoming"; do
      [ "$(ask "$base/$page?t=$token")" = 503 ] || fail "$how: /$page answered $(cat "$dir/answer")"
      grep -q "$word" "$dir/answer" || fail "$how: /$page does not say the folder is $word: $(cat "$dir/answer")"
    done
    [ "$(ask -X POST "$base/batches/start?t=$token" -d 'client=1:11&federal=1')" = 503 ] || fail "$how: a batch started"
    [ "$(ask -X POST "$base/incoming/run?t=$token")" = 503 ] || fail "$how: the incoming processing started"
    if [ "$how" = moved ]; then
      [ ! -e "$o" ] || fail "the moved folder's old place was made anew: $(find "$o")"
    else
      find "$o" | sort | diff "$dir/before" - >/dev/null || fail "the replacing folder was written: $(find "$o" | sort | diff "$dir/before" -)"
      rm -rf "$o"
    fi
    [ ! -e "$dir/office-$how/desk.lock" ] || fail "$how: the moved folder got a desk.lock"
    mv "$dir/office-$how" "$o"
  done
  # Back at its place, it is the folder the desk opened, and the desk serves it again.
  [ "$(ask "$base/clients?t=$token")" = 200 ] || fail "the folder back in place is not served: $(cat "$dir/answer")"
  kill -INT "$desk"
  wait "$desk" || true
}

case $part in
  archive) archive_part ;;
  modes) modes_part ;;
  temps) temps_part ;;
  moved) moved_part ;;
  *) fail "unknown part $part" ;;
esac
echo "cli safety $part: ok"
