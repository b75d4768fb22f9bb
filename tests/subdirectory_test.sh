#!/usr/bin/env bash
# The source tree taken into an integrator's own CMake project with add_subdirectory: it configures
# without the tests' dependencies, builds only what the program links, and the program runs. Built on
# its own with BUILD_TESTING off, the project does not look for the tests' dependencies either.
set -euo pipefail
cmake=$1
kxefile=$2
version=$3
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kxsubdir-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$kxefile" init "$work/office" >"$work/init.log" || fail "kxefile init: $(cat "$work/init.log")"
"$cmake" -S "$source/tests/install" -B "$work/sub" -DKX_SOURCE_DIR="$source" >"$work/sub.log" 2>&1 ||
  fail "configuring with add_subdirectory: $(cat "$work/sub.log")"
! grep -qi 'gtest\|httplib' "$work/sub/CMakeCache.txt" || fail "the subdirectory looked for the tests' dependencies"
"$cmake" --build "$work/sub" -j 4 >>"$work/sub.log" 2>&1 || fail "building with add_subdirectory: $(tail -40 "$work/sub.log")"
[ ! -e "$work/sub/kxwefile/tools/kxefile" ] || fail "the subdirectory built kxefile, which the program does not link"
env -u LD_LIBRARY_PATH "$work/sub/consumer" "$version" "$work/office/kxsetup.gbl" || fail "the add_subdirectory program"

"$cmake" -S "$source" -B "$work/alone" -DBUILD_TESTING=OFF >"$work/alone.log" 2>&1 ||
  fail "configuring with BUILD_TESTING=OFF: $(cat "$work/alone.log")"
# (cpp-httplib is looked for here all the same: kxefile's web desk is built on it.)
! grep -qi 'gtest\|benchmark_DIR' "$work/alone/CMakeCache.txt" ||
  fail "BUILD_TESTING=OFF still looks for the tests' dependencies: $(grep -i 'gtest\|benchmark_DIR' "$work/alone/CMakeCache.txt")"
echo "add_subdirectory: ok"
