#!/usr/bin/env bash
# scripts/demo as a newcomer reads it (with the tests' kxefile, so it does not build): every filing
# in the closing table with its outcome and confirmation, no internals in the output, the sandbox's
# own lines kept out of it; and scripts/desk, whose sandbox ends with the desk on Ctrl-C.
set -uo pipefail
kx=$1
top=$(cd "$(dirname "$0")/.." && pwd)
. "$(dirname "$0")/cli_support.sh"
cli_workdir kxdemo
export KXEFILE=$kx

out=$("$top/scripts/demo" "$dir/demo" 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "scripts/demo exited $rc: $out"
table=$(sed -n '/^== What every filing came to/,/^$/p' <<<"$out" | sed '1d;/^$/d')
[ "$(head -1 <<<"$table")" = "$(printf '%-19s  %-25s  %-8s  %s' service client outcome confirmation)" ] ||
  fail "the closing table has no header: $table"
# Each filing the demo makes, with its client, its outcome and a confirmation.
for filing in "T1 return +1/11 Marie Tremblay" "T1 return +2/21 Jean Gagnon" "T1 return +3/31 Lucie Roy" \
  "TP-1 return +4/41 Sophie Bergeron" "MR-69 mandate +5/51 Luc Pelletier" "T1013 authorisation +1/11 Marie Tremblay" \
  "T1135 documents +1/11 Marie Tremblay" "T3 return +4/41 Leblanc Family Trust" "T2 return +5/51 Maple Ridge Ltd" \
  "AT1 return +5/5 Prairie Grain Ltd" "CO-17 return +6/6 Fromagerie Roy inc\."; do
  grep -Eq "^$filing +accepted +[A-Z0-9]{6,}$" <<<"$table" || fail "the closing table lacks \"$filing\": $table"
done
[ "$(tail -n +2 <<<"$table" | wc -l)" -eq 11 ] || fail "the closing table is not one line a filing: $table"
for inside in "YBIT" "serving; stop with Ctrl-C" "Status word" "Client 51 -  " "E-file authorization]"; do
  ! grep -qF -- "$inside" <<<"$out" || fail "the demo shows \"$inside\": $out"
done
for look in "clients $dir/demo" "show $dir/demo client 1 11" "list $dir/demo" "scripts/desk $dir/demo"; do
  grep -qF -- "$look" <<<"$out" || fail "the demo does not name \"$look\": $out"
done
# A question asked without a terminal is in the log with its answer.
grep -q '^\[E-file authorization\] answered OK: standard input is not a terminal$' "$dir/demo/logs/t2.log" ||
  fail "the T2 log does not say what was answered: $(cat "$dir/demo/logs/t2.log")"
# Run again on the same folder: the same table.
again=$("$top/scripts/demo" "$dir/demo" 2>&1)
[ "$(sed -n '/^== What every filing came to/,/^$/p' <<<"$again" | sed '1d;/^$/d')" = "$table" ] ||
  fail "a second run gives another table: $again"

# scripts/desk: Ctrl-C (SIGINT to its process group) ends the desk and its sandbox.
if "$kx" serve --help >/dev/null 2>&1; then
  setsid "$top/scripts/desk" "$dir/demo" >"$dir/desk.log" 2>&1 </dev/null &
  desk=$!
  # Waits by the clock, not by a count of polls, which a busy machine would use up.
  deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    grep -q 'desk: http' "$dir/desk.log" && break
    sleep 0.05
  done
  grep -q 'desk: http' "$dir/desk.log" || fail "scripts/desk did not serve: $(cat "$dir/desk.log")"
  sandbox_pid=$(pgrep -g "$desk" -f 'kxefile sandbox' | head -1)
  [ -n "$sandbox_pid" ] || fail "scripts/desk started no sandbox"
  kill -INT -- "-$desk"
  wait "$desk" 2>/dev/null
  deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$sandbox_pid" 2>/dev/null || break
    sleep 0.05
  done
  ! kill -0 "$sandbox_pid" 2>/dev/null || { kill "$sandbox_pid"; fail "the desk's sandbox outlived Ctrl-C"; }
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "cli demo script: ok"
