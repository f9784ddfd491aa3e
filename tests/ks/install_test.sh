#!/bin/sh
# Installs the build into a temporary prefix, checks the command and its
# manual page there, then builds programs outside the tree against the
# installed library and runs them: a C program through pkg-config (shared
# and static) and a C++ project through the CMake package.
#
#   install_test.sh BUILD_DIR SOURCE_DIR CC CXX "EXTRA_FLAGS"
set -eu
build=$1 src=$2 cc=$3 cxx=$4 flags=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
pc=$(find "$work/prefix" -name ks_lib.pc)
[ -n "$pc" ] || fail "no ks_lib.pc installed"
export PKG_CONFIG_PATH="$(dirname "$pc")"
libdir=$(pkg-config --variable=libdir ks_lib)
[ -f "$libdir/libks_lib.a" ] && [ -f "$libdir/libks_lib.so" ] || fail "libraries missing in $libdir"

# The command and its manual page, and the installed command does its job.
[ -f "$work/prefix/share/man/man1/vxgzip.1" ] || fail "no vxgzip.1 installed"
vx=$work/prefix/bin/vxgzip
[ -x "$vx" ] || fail "no vxgzip installed"
[ "$(printf 'installed' | "$vx" | "$vx" -d)" = installed ] || fail "installed vxgzip does not round-trip"

check() {  # program expected-stdout expected-stderr
    out=$("$1" 2>"$work/err") || fail "$1 failed: $(cat "$work/err")"
    [ "$out" = "$2" ] || fail "$1 wrote '$out', not '$2'"
    [ "$(cat "$work/err")" = "$3" ] || fail "$1 wrote '$(cat "$work/err")' on stderr, not '$3'"
}

# A C program links with the C driver, as a user's does: whatever C++
# runtime the library needs must come through pkg-config. Only the sanitizer
# runtimes of a sanitizer build need the C++ driver to link.
link=$cc
[ -z "$flags" ] || link=$cxx
# shellcheck disable=SC2086
$cc $flags -c -o "$work/hello.o" "$src/install_hello.c" $(pkg-config --cflags ks_lib)
# shellcheck disable=SC2086
$link $flags -o "$work/hello" "$work/hello.o" $(pkg-config --libs ks_lib)
LD_LIBRARY_PATH="$libdir" check "$work/hello" "vxgzip|1" \
    "hello: Warning: Unable to open /nowhere: No such file or directory"

# shellcheck disable=SC2086
$link $flags -o "$work/hello_static" "$work/hello.o" "$libdir/libks_lib.a" \
    $(pkg-config --static --libs ks_lib | sed 's/-lks_lib//')
ldd "$work/hello_static" | grep -q libks_lib && fail "static program uses the shared library"
cp "$work/hello_static" "$work/hello"
check "$work/hello" "vxgzip|1" "hello: Warning: Unable to open /nowhere: No such file or directory"

cmake -S "$src/install_consumer" -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer" >/dev/null
for p in hello_cmake hello_cmake_static; do
    check "$work/consumer/$p" "Host not found" "hello: Error: Unexpected error."
done
echo "install test: ok"
