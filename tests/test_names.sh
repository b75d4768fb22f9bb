#!/usr/bin/env bash
# test_names.sh WIDTH PROGRAM...: every test a GoogleTest program lists, with the parameter gtest prints
# beside it, fits in WIDTH characters (a parameterised test without a name generator or a printer
# lists a dump of its parameter's bytes instead).
set -uo pipefail
width=$1
shift
failures=0
for program in "$@"; do
  listing=$("$program" --gtest_list_tests) || { echo "FAIL: $program --gtest_list_tests"; failures=$((failures + 1)); continue; }
  long=$(awk -v w="$width" 'length($0) > w' <<<"$listing")
  if [ -n "$long" ]; then
    echo "FAIL: $(basename "$program") lists $(wc -l <<<"$long") test names longer than $width characters, such as:"
    head -1 <<<"$long" | cut -c1-300
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "test names: ok"
