#!/bin/sh
# Builds the locales that the string suites run in into the directory $1
# (used through LOCPATH), each from the sources of the "locales" package.
# A locale that is already there is kept, so a build directory compiles them
# once. Each is built beside its place and moved in whole.
set -eu
dir=$1
mkdir -p "$dir"

build() {
    name=$1 source=$2 charmap=$3
    shift 3
    [ -f "$dir/$name/LC_CTYPE" ] && return 0
    rm -rf "$dir/$name.new"
    if ! localedef "$@" -i "$source" -f "$charmap" "$dir/$name.new"; then
        echo "localedef could not build $name (is the \"locales\" package installed?)" >&2
        rm -rf "$dir/$name.new"
        return 1
    fi
    rm -rf "$dir/$name"
    mv "$dir/$name.new" "$dir/$name"
}

build ja_JP.eucJP ja_JP EUC-JP
# Shift-JIS maps 0x5C and 0x7E to other characters than ASCII does, which
# localedef reports; that is what the suites want to see.
build ja_JP.SJIS ja_JP SHIFT_JIS --no-warnings=ascii
build en_US.ISO-8859-1 en_US ISO-8859-1
build tr_TR.UTF-8 tr_TR UTF-8
# The dates' suites read LC_TIME names with accents and abbreviations that
# end in "." (févr.) or differ from English (Mär).
build fr_FR.UTF-8 fr_FR UTF-8
build de_DE.UTF-8 de_DE UTF-8
# Its date format (%x) is longer than 32 bytes.
build bo_CN.UTF-8 bo_CN UTF-8
# Big5: the second bytes of its characters include '\', '[' and ']', which
# the command-line parser and the wildcard matcher must not take for an
# escape, an abbreviation or a set.
build zh_TW.BIG5 zh_TW BIG5
