#!/usr/bin/env bash
# The C entry-point table (tests/c_host/entry_table.c) against a data folder that kxefile made and
# that points at a sandbox: every row in a process of its own.
set -uo pipefail
kx=$1
table=$2
. "$(dirname "$0")/cli_support.sh"
# The setup file holds the data folder's path in 64 bytes: keep the folder's path short.
TMPDIR=/tmp cli_workdir kxentries
office=$dir/office
"$kx" init "$office" --tax-year 2019 >/dev/null || { echo "FAIL: init"; exit 1; }
cat >"$dir/fixture.json" <<'JSON'
{"mapping": {"kx1wef19": {"EfileHeader": "<t1rq:EfileReturnRequest xmlns:t1rq={DQ}urn:t1rq{DQ}>",
                          "MapListEfile": "{T1}"},
             "kx2wef19": {"AFRReleaseDate": "2019"}},
 "clients": [
  {"familyId": 1, "clientId": 11, "memberNo": 1, "firstName": "Marie", "lastName": "Tremblay", "sin": "046454286",
   "printQueue": [{"file": "kx1wef19", "item": "T1",
                   "xml": "<t1rq:T1Return><TaxPreparerEfilerNumber>K1234</TaxPreparerEfilerNumber></t1rq:T1Return>"}]},
  {"familyId": 1, "clientId": 12, "memberNo": 2, "firstName": "Paul", "lastName": "Roy", "sin": "046454294"}]}
JSON
"$kx" load "$office" "$dir/fixture.json" >/dev/null || { echo "FAIL: the fixture does not load"; exit 1; }
start_sandbox "$dir/sandbox.log" --data-folder "$office"
mkdir -p "$office/tmp"
printf 'ExchangePauseMs = 0\nTempFolder = %s\n' "$office/tmp" >>"$office/kxwefile.conf"
# The Quebec service's address is the sandbox's, known once it serves.
host=$(sed -n 's/^CraProductionHost = //p' "$office/kxwefile.conf" | tail -1)
cat >"$dir/quebec.json" <<JSON
{"mapping": {"kx1weq19": {"TDF_URL_Prod_Prep": "https://$host/sx40/ObtenirDonneesFiscalesCitoyenPrep.svc",
                          "TDF_Namespace_Prep": "urn:rq:tdf"}},
 "efileSetup": [{"programKind": 1, "record": 1, "prepNumber": "QP77", "prepPassword": "qsecret"}]}
JSON
"$kx" load "$office" "$dir/quebec.json" >/dev/null || { echo "FAIL: the Quebec fixture does not load"; exit 1; }
# Rows before initialisation know no data folder: they must find no settings where they run.
mkdir -p "$dir/elsewhere"
cd "$dir/elsewhere" || exit 1
"$table" "$office"
