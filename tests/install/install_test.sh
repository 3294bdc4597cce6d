#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses what landed there as a user would: a C
# program built against the engine with pkg-config and with find_package (shared and static), and
# the installed vuskhost, which finds the installed plug-in by itself.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER
set -euo pipefail
build=$1 source=$2 cc=$3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vre-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix/usr" >/dev/null
root=$prefix/usr
# Where the libraries went: the configured library folder below the prefix.
pc=$(find "$root" -name vre.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || fail "no vre.pc installed"
libdir=$(dirname "$(dirname "$pc")")
for file in include/vre.h bin/vuskhost share/doc/vre/LICENSE; do
  [ -f "$root/$file" ] || fail "$file not installed"
done
for file in libvuskregex.so libvre.a libvre.so libvre.so.1.0 cmake/vre/vreConfig.cmake \
            cmake/vre/vreConfigVersion.cmake cmake/vre/vreTargets.cmake; do
  [ -e "$libdir/$file" ] || fail "$file not installed in $libdir"
done
soname=$(objdump -p "$libdir/libvre.so" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libvre.so.1.0 ] || fail "soname is '$soname'"

expected="7-17: year 2026, month 03
26-36: year 2026, month 04
Opened 14.03.2026, closed 2026-04-02."
check_output() {  # PROGRAM: runs it and compares its output with the expected text
  local out
  out=$("$@")
  [ "$(printf '%s\n' "$out" | head -3)" = "$expected" ] || fail "$1 printed: $out"
  printf '%s\n' "$out" | tail -1 | grep -q '^engine 1\.0 .*(header 1\.0)$' || fail "$1 printed: $out"
}

# pkg-config, from where the file lies (the tree was installed into a prefix it was not
# configured for).
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion vre)" = 1.0 ] || fail "pkg-config version"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror "$source/examples/dates.c" \
  $(pkg-config --cflags --libs vre) -o "$prefix/dates_pc"
LD_LIBRARY_PATH=$libdir check_output "$prefix/dates_pc"

# find_package(vre), shared and static.
cmake -S "$source/tests/install/consumer" -B "$prefix/consumer" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$root" -DEXAMPLE_SOURCE="$source/examples/dates.c" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
check_output "$prefix/consumer/dates_shared"
check_output "$prefix/consumer/dates_static"
if objdump -p "$prefix/consumer/dates_static" | grep -q 'NEEDED.*libvre'; then
  fail "the static consumer needs libvre.so"
fi

# The installed vuskhost finds the installed plug-in, wherever the build folder is.
out=$(printf 'a-b' | env -u VUSKHOST_PLUGIN "$root/bin/vuskhost" search -c -)
[ "$out" = 1 ] || fail "installed vuskhost printed: $out"
out=$(env -u VUSKHOST_PLUGIN "$root/bin/vuskhost" classes | head -1)
case $out in "plug-in $libdir/libvuskregex.so,"*) ;; *) fail "installed vuskhost loaded: $out" ;; esac
echo "install test: passed"
