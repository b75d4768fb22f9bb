#!/usr/bin/env bash
# The module exports exactly the entry points its version script names, with C linkage, nothing else.
set -euo pipefail
lib=$1
map=$2
expected=$(sed -n '/global:/,/local:/p' "$map" | grep -E '^\s+[A-Za-z_][A-Za-z0-9_]*;' | tr -d ' ;' | sort)
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort)
if [ "$expected" != "$actual" ]; then
  echo "exported symbols differ from $map"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "exports: $(echo "$actual" | tr '\n' ' ')"
