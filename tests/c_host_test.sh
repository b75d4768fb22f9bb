#!/usr/bin/env bash
# The C entry set of the embedded host: a data folder made by kxefile, the sandbox answering for it in
# the background, and the whole job driven by the C program tests/c_host/host_job.c.
set -uo pipefail
kx=$1
program=$2
fixture=$3
. "$(dirname "$0")/cli_support.sh"
cli_workdir kxchost
"$kx" init "$dir/office" >/dev/null || { echo "FAIL: init"; exit 1; }
start_sandbox "$dir/sandbox.log" --data-folder "$dir/office"
mkdir -p "$dir/plain"
printf '{"clients": [' >"$dir/bad.json"
"$program" "$dir/office" "$fixture" "$dir/plain" "$dir/bad.json"
