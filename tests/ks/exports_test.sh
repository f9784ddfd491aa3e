#!/bin/sh
# Checks the names that the built libraries give to the programs linked with
# them against the installed public headers: every symbol the shared library
# exports and every C symbol the static library defines must be declared
# with KS_API in a header under include/, and every such declaration must be
# defined by the shared library. A helper that lost its `static`, or a name
# spelt one way in its header and another in its source, fails here; so
# does a header that does not compile on its own.
#
#   exports_test.sh SHARED_LIB STATIC_LIB INCLUDE_DIR CC NM CXXFILT [OTHER_INCLUDE_DIR...]
#
# The other include directories are those of the libraries whose headers
# ours include (libtirpc's).
set -eu
so=$1 archive=$2 inc=$(cd "$3" && pwd) cc=$4 nm=$5 cxxfilt=$6
shift 6
others=
for d in "$@"; do others="$others -I$d"; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each header compiles on its own in a C program (the string module's parts
# are included one by one as well as through ks/strutl.h).
for h in "$inc"/ks/*.h "$inc"/tbs/*.h; do
    # shellcheck disable=SC2086
    "$cc" -fsyntax-only -x c -I"$inc" $others "$h" || {
        echo "exports test: $h does not compile on its own" >&2
        exit 1
    }
done

# The headers as a C user's compiler reads them: macros such as
# TBS_DECLARE_VERSION_ID expanded, comments gone. Only the lines that come
# from our own headers count, not those of the system headers they include.
for h in "$inc"/ks/*.h "$inc"/tbs/*.h; do
    # shellcheck disable=SC2086
    "$cc" -E -x c -I"$inc" $others "$h"
done | awk -v inc="$inc/" '
    /^# [0-9]+ "/ { ours = index($3, "\"" inc) == 1; next }
    ours' >"$work/headers.i"

# The name of each declaration that carries KS_API's visibility attribute:
# the identifier before the parameter list of a function (or inside its
# first parentheses, for a function that returns a function pointer), else
# the last identifier of an object.
awk '
    function strip_attributes(s,    out, p, i, depth, c) {
        out = ""
        while ((p = index(s, "__attribute__")) > 0) {
            out = out substr(s, 1, p - 1)
            s = substr(s, p + length("__attribute__"))
            depth = 0
            for (i = 1; i <= length(s); i++) {
                c = substr(s, i, 1)
                if (c == "(") depth++
                else if (c == ")" && --depth == 0) break
            }
            s = substr(s, i + 1)
        }
        return out s
    }
    function declared_name(s,    p, head) {
        gsub(/\[[^]]*\]/, "", s)
        p = index(s, "(")
        if (p == 0) {
            match(s, /[A-Za-z_][A-Za-z0-9_]*[ \t]*$/)
        } else {
            head = substr(s, 1, p - 1)
            if (match(head, /[A-Za-z_][A-Za-z0-9_]*[ \t]*$/)) {
                s = head
            } else {
                s = substr(s, p + 1)
                sub(/^[ \t*]*/, "", s)
                match(s, /^[A-Za-z_][A-Za-z0-9_]*/)
            }
        }
        s = substr(s, RSTART, RLENGTH)
        sub(/[ \t]+$/, "", s)
        return s
    }
    { text = text " " $0 }
    END {
        gsub(/__attribute__\(\(visibility\("default"\)\)\)/, " @KS_API@ ", text)
        text = strip_attributes(text)
        n = split(text, statements, /[;{}]/)
        for (i = 1; i <= n; i++)
            if (statements[i] ~ /@KS_API@/) {
                s = statements[i]
                gsub(/@KS_API@/, " ", s)
                print declared_name(s)
            }
    }' "$work/headers.i" | sort -u >"$work/declared"
[ -s "$work/declared" ] || { echo "exports test: no KS_API declaration found under $inc" >&2; exit 1; }

# Symbols that are the toolchain's, not names of ours: the C++ runtime's
# personality reference and clang's terminate helper; the type descriptions
# of function types that the undefined-behaviour sanitizer emits for its
# call checks; the bounds of the coverage counters' sections of the fuzz
# build (__start___sancov_cntrs, ...), which the linker may leave in the
# dynamic symbol table (it does once the library has enough instrumented
# objects); and whatever lives in namespace std (the standard library's
# inline statics and templates, to which its headers give default
# visibility), recognised by the mangled prefix "St" or one of the std
# abbreviations (Sa, Ss, ...) at the start of the first name.
toolchain() {  # mangled
    case $1 in
        DW.ref.* | __clang_call_terminate | _ZTIF* | _ZTSF*) return 0 ;;
        __start___sancov_* | __stop___sancov_*) return 0 ;;
    esac
    printf '%s\n' "$1" | grep -Eq '^_Z(T[VTIS]|GV)?Z?N?[rVK]*S[tabsiod]'
}

# The library's internal namespaces (ks_io::, ks_imsg::, ...), whose names
# the objects of the static archive share with each other: no C program can
# name them or collide with them.
internal() {  # mangled
    printf '%s\n' "$1" | grep -Eq '^_Z(T[VTIS]|GV)?Z?N[rVK]*[0-9]+ks_'
}

failures=0
fail() {
    echo "exports test: $*" >&2
    failures=$((failures + 1))
}

# The names other objects can bind to: nm's letter is upper case, or u, v or
# w (unique and weak). The linker may also put local symbols into the
# dynamic table, which nothing can bind to: in the fuzzing build, the bounds
# of the coverage sections (__start___sancov_cntrs, ...).
bound='NF >= 3 && $2 ~ /^[A-Zuvw]$/ { print $3 }'

# check LIBRARY KIND: KIND "shared" allows nothing of ours beyond the
# declared names, "static" also the internal namespaces.
check() {
    lib=$1 kind=$2
    if [ "$kind" = shared ]; then
        "$nm" -D --defined-only "$lib"
    else
        "$nm" -g --defined-only "$lib"
    fi | awk "$bound" | sort -u >"$work/symbols"
    "$cxxfilt" <"$work/symbols" >"$work/demangled"
    paste -d '\t' "$work/symbols" "$work/demangled" >"$work/pairs"
    while IFS='	' read -r sym demangled; do
        if grep -qxF "$sym" "$work/declared"; then
            continue
        fi
        if toolchain "$sym" || { [ "$kind" = static ] && internal "$sym"; }; then
            continue
        fi
        fail "$kind library $(basename "$lib") exports $demangled, declared in no public header"
    done <"$work/pairs"
}

check "$so" shared
"$nm" -D --defined-only "$so" | awk "$bound" | sort -u >"$work/exported"
check "$archive" static

while read -r name; do
    grep -qxF "$name" "$work/exported" ||
        fail "$name is declared with KS_API but not defined by $(basename "$so")"
done <"$work/declared"

[ "$failures" -eq 0 ] || exit 1
echo "exports test: ok ($(wc -l <"$work/declared") declared names)"
