#!/usr/bin/env bash
# The module as an integrator takes it: installed into a fresh prefix, then a C program built with
# pkg-config and a CMake project built with find_package, both run without LD_LIBRARY_PATH. The
# installed binaries must name their versioned SONAMEs and find their libraries relative to
# themselves, never in the build folder.
set -euo pipefail
cmake=$1
build=$(cd "$2" && pwd)
version=$3
major=$4
source=$(cd "$(dirname "$0")/.." && pwd)
unset LD_LIBRARY_PATH PKG_CONFIG_PATH
work=$(mktemp -d "${TMPDIR:-/tmp}/kxinstall-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || fail "install: $(cat "$work/install.log")"

lib=$(find "$prefix" -name "libkxwefile.so.$version" -printf '%h\n')
[ -n "$lib" ] || fail "no libkxwefile.so.$version below $prefix: $(cd "$prefix" && find . -type f)"
for f in bin/kxefile include/kxwefile.h include/kxhost.h share/doc/kxwefile/README.md share/doc/kxwefile/integrating.md \
         "${lib#"$prefix"/}/cmake/kxwefile/kxwefileConfig.cmake" "${lib#"$prefix"/}/pkgconfig/kxwefile.pc"; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
for name in kxwefile kxhost kxplatform; do
  [ "$(readlink "$lib/lib$name.so.$major")" = "lib$name.so.$version" ] || fail "lib$name.so.$major is not a link to lib$name.so.$version"
done
[ -L "$lib/libkxwefile.so" ] || fail "no link name libkxwefile.so for the linker"
# The host and platform libraries are there for the module to load, not for integrators to link.
if [ -e "$lib/libkxhost.so" ] || [ -e "$lib/libkxplatform.so" ]; then fail "host or platform library has a link name"; fi

# Each installed binary: the versioned SONAME, a RUNPATH relative to itself, no build or source path.
check_dynamic() {  # file soname runpath
  local dyn
  dyn=$(readelf -d "$1")
  if [ -n "$2" ]; then
    grep -q "(SONAME) *Library soname: \[$2\]" <<<"$dyn" || fail "$1: SONAME is not $2: $dyn"
  fi
  [ "$(echo "$dyn" | sed -n 's/.*(RUNPATH) *Library runpath: \[\(.*\)\]$/\1/p')" = "$3" ] ||
    fail "$1: RUNPATH is not $3: $dyn"
  ! grep -q '(RPATH)' <<<"$dyn" || fail "$1: has an RPATH besides its RUNPATH: $dyn"
  ! grep -qF -e "$build" -e "$source" <<<"$dyn" || fail "$1 names the build or source folder: $dyn"
}
for name in kxwefile kxhost kxplatform; do
  check_dynamic "$lib/lib$name.so.$version" "lib$name.so.$major" "\$ORIGIN"
done
check_dynamic "$prefix/bin/kxefile" "" "\$ORIGIN/$(realpath --relative-to="$prefix/bin" "$lib")"
readelf -d "$lib/libkxwefile.so.$version" | grep 'NEEDED.*\[libkxhost.so.'"$major"'\]' >/dev/null ||
  fail "libkxwefile does not load the host library by its SONAME"

# The installed command-line host runs from the prefix and reports the same version as the library.
[ "$("$prefix/bin/kxefile" --version)" = "kxefile $version" ] || fail "kxefile --version: $("$prefix/bin/kxefile" --version)"
"$prefix/bin/kxefile" init "$work/office" >"$work/init.log" || fail "installed kxefile init: $(cat "$work/init.log")"
setup=$work/office/kxsetup.gbl

# A sanitizer build's library needs its runtime loaded first: its programs are built the same way.
sanitize=()
if readelf -d "$lib/libkxwefile.so.$version" | grep 'NEEDED.*\[libasan' >/dev/null; then
  sanitize=("-fsanitize=address,undefined")
fi

# A C program through pkg-config. The prefix is no system folder, so the program names it as its
# own RUNPATH, as an integrator's build would.
build_with_pkgconfig() {  # output
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" $(pkg-config --cflags kxwefile) \
    "$source/tests/install/consumer.c" -o "$1" $(pkg-config --libs kxwefile) \
    -Wl,-rpath,"$(pkg-config --variable=libdir kxwefile)"
}
export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --modversion kxwefile)" = "$version" ] || fail "pkg-config version: $(pkg-config --modversion kxwefile)"
build_with_pkgconfig "$work/consumer-pc" || fail "building with pkg-config"
"$work/consumer-pc" "$version" "$setup" || fail "the pkg-config program"
# Without its RUNPATH (and no ldconfig entry) the same program cannot find the library, which is why
# integrating.md shows the -Wl,-rpath form and the ldconfig form.
# shellcheck disable=SC2046
cc -std=c11 "${sanitize[@]}" $(pkg-config --cflags kxwefile) "$source/tests/install/consumer.c" \
  -o "$work/consumer-norunpath" $(pkg-config --libs kxwefile) || fail "building without a RUNPATH"
if out=$("$work/consumer-norunpath" "$version" "$setup" 2>&1); then
  fail "a program without a RUNPATH found the library in a prefix the loader does not search: $out"
fi
grep -q 'libkxwefile.so.'"$major"': cannot open shared object file' <<<"$out" ||
  fail "a program without a RUNPATH fails otherwise than integrating.md says: $out"
unset PKG_CONFIG_PATH

# A CMake project through find_package, asking for exactly this version.
build_with_find_package() {  # prefix folder
  if ! "$cmake" -S "$source/tests/install" -B "$2" -DCMAKE_PREFIX_PATH="$1" -DKX_EXPECTED_VERSION="$version" \
       -DCMAKE_C_FLAGS="${sanitize[*]}" -DCMAKE_EXE_LINKER_FLAGS="${sanitize[*]}" >"$2.log" 2>&1 ||
     ! "$cmake" --build "$2" >>"$2.log" 2>&1; then
    fail "building with find_package from $1: $(cat "$2.log")"
  fi
  "$2/consumer" "$version" "$setup" || fail "the find_package program built from $1"
  readelf -d "$2/consumer" | grep -F "$1/" >/dev/null || fail "the find_package program does not name the library in $1"
}
build_with_find_package "$prefix" "$work/find"

# The installed tree works wherever it is moved: nothing in it names the prefix it was installed into.
moved=$work/moved
mv "$prefix" "$moved"
lib=$moved/${lib#"$prefix"/}
[ "$("$moved/bin/kxefile" --version)" = "kxefile $version" ] || fail "kxefile does not run from a moved tree"
export PKG_CONFIG_PATH=$lib/pkgconfig
case "$(pkg-config --variable=libdir kxwefile)" in
  "$moved"/*) ;;
  *) fail "pkg-config names $(pkg-config --variable=libdir kxwefile) for a tree moved to $moved" ;;
esac
build_with_pkgconfig "$work/consumer-moved" || fail "building against a moved tree"
"$work/consumer-moved" "$version" "$setup" || fail "the program built against a moved tree"
unset PKG_CONFIG_PATH
build_with_find_package "$moved" "$work/find-moved"

echo "install and consume: ok"
