#!/usr/bin/env bash
# What the real kxefile shows of texts the host keeps in Windows-1252: UTF-8 on the terminal and in
# --json, control characters from an answer escaped on the terminal (never sent raw), stored values
# unchanged in JSON, and history groups named as the recording writes them. Each table row is: the
# show command, a text its output must hold (fixed string), a text it must not hold.
set -uo pipefail
kx=$1
. "$(dirname "$0")/cli_support.sh"
cli_workdir kxtext
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

"$kx" init "$dir/office" --user-code "Zoé" >/dev/null || { echo "FAIL: init with a user code of three characters"; exit 1; }
[ "$("$kx" show "$dir/office" context --json | python3 -c 'import json,sys; print(json.load(sys.stdin)["userCode"])')" = "Zoé" ] ||
  fail "the user code does not read back"
# An accepted return whose confirmation number came with an escape sequence (it retitles the window
# and clears the screen when printed raw), a document name holding byte 0x82, history lines of the
# corporate, Quebec corporate and trust groups.
cat >"$dir/fixture.json" <<'JSON'
{"clients": [{"familyId": 7, "clientId": 701, "firstName": "Hélène", "lastName": "Côté",
  "keywords": [[15048, "Relev‚ d’impôt.pdf"], [12706, "Err: Numéro d'entreprise non valide"],
               {"group": 12502, "row": 8, "text": "05-03-2024",
                "keywords": [[12346, "DCN:CONF\u001b]0;owned\u0007\u001b[2J ISA:5"]]},
               {"group": 28475, "row": 0, "text": "FED REF:A1"},
               {"group": 27528, "row": 0, "text": "QUE REF:Q1"},
               {"group": 30875, "row": 0, "text": "FED REF:T1"}]}]}
JSON
"$kx" load "$dir/office" "$dir/fixture.json" >/dev/null 2>"$dir/load.err" || fail "load: $(cat "$dir/load.err")"

esc=$(printf '\033')
show() { "$kx" show "$dir/office" client 7 701 "$@" </dev/null 2>&1; }
text=$(show)
[ $? -eq 0 ] || fail "show client failed: $text"
json=$(show --json)
[ $? -eq 0 ] || fail "show client --json failed: $json"

while IFS='|' read -r which holds lacks; do
  [ -z "$which" ] && continue
  out=$text
  [ "$which" = json ] && out=$json
  [ -z "$holds" ] || grep -qF -- "$holds" <<<"$out" || fail "$which does not hold \"$holds\": $out"
  [ -z "$lacks" ] || ! grep -qF -- "$lacks" <<<"$out" || fail "$which holds \"$lacks\": $out"
done <<TABLE
text|Hélène|
text|Relev‚ d’impôt.pdf|
text|Numéro d'entreprise non valide|
text|DCN:CONF\\x1B]0;owned\\x07\\x1B[2J ISA:5|$esc
text|federal corporate acknowledgements|0  trust acknowledgements
text|Quebec corporate acknowledgements|Quebec trust
text|federal trust acknowledgements|partnership
json|"Relev‚ d’impôt.pdf"|
json|"Err: Numéro d'entreprise non valide"|
json|"DCN:CONF\\u001b]0;owned\\u0007\\u001b[2J ISA:5"|$esc
json|"groupName": "federal corporate acknowledgements"|
TABLE

# The stored value is unchanged: the JSON gives back exactly the bytes that were loaded.
python3 - "$json" <<'PY' || fail "the JSON is not the stored text"
import json, sys
client = json.loads(sys.argv[1])
values = {k["keyword"]: k["value"] for k in client["keywords"]}
assert values[15048] == "Relev\u201a d\u2019imp\u00f4t.pdf", values[15048]
assert values[12346] == "DCN:CONF\x1b]0;owned\x07\x1b[2J ISA:5", values[12346]
PY

# The desk's client page: UTF-8, with the names as they were loaded.
if command -v curl >/dev/null; then
  "$kx" serve "$dir/office" >"$dir/desk.log" 2>&1 &
  desk=$!
  # By the clock, not by a count of polls, which a busy machine would use up.
  deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    grep -q '^desk: http://127.0.0.1:' "$dir/desk.log" && break
    kill -0 "$desk" 2>/dev/null || break
    sleep 0.05
  done
  url=$(sed -n 's/^desk: //p' "$dir/desk.log")
  if [ -z "$url" ]; then
    fail "the desk did not start: $(cat "$dir/desk.log")"
  else
    base=${url%/\?t=*}
    token=${url#*\?t=}
    page=$(curl -s "$base/clients/7/701?t=$token")
    for holds in "Hélène Côté" "Relev‚ d’impôt.pdf" "Numéro d&#39;entreprise" ; do
      grep -qF -- "$holds" <<<"$page" || grep -qF -- "${holds//\&#39;/\'}" <<<"$page" || fail "the client page does not hold \"$holds\""
    done
    python3 -c 'import sys; sys.stdin.buffer.read().decode("utf-8")' <<<"$page" || fail "the client page is not UTF-8"
  fi
  kill "$desk" 2>/dev/null && wait "$desk" 2>/dev/null
fi

# A fixture text the code page cannot hold is refused with its place, and nothing of it is stored.
printf '{"clients": [{"familyId": 8, "clientId": 801, "firstName": "Li \\u4e2d"}]}' >"$dir/bad.json"
out=$("$kx" load "$dir/office" "$dir/bad.json" 2>&1) && fail "a name outside Windows-1252 was loaded: $out"
grep -qF 'clients[0].firstName: the character U+4E2D at byte 3 cannot be held in Windows-1252' <<<"$out" ||
  fail "the refusal does not name the field: $out"
"$kx" show "$dir/office" client 8 801 >/dev/null 2>&1 && fail "the refused client exists"

[ "$failures" -eq 0 ] || exit 1
echo "cli text: ok"
