#!/bin/sh
# The library's layers: calls only go down. Each source states its layer in
# its first line ("// Layer N ..."); this test reads the undefined symbols of
# every object (nm) and fails when an object uses a symbol that only an
# object of a higher layer defines, or when a source states no layer.
#
#   layers_test.sh <source dir of lib/> <generated sources dir> <object>...
#
# An object's source is found from its path below "ks_lib_objects.dir/":
# ks/<name>.cpp.o and tbs/<name>.cpp.o are sources of lib/, gen/<name>.cpp.o
# generated ones.
set -eu
src=$1 gen=$2
shift 2
NM=${NM:-nm}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
: >"$work/defs"
: >"$work/uses"
for obj in "$@"; do
    rel=${obj#*ks_lib_objects.dir/}
    rel=${rel#./}
    rel=${rel%.o}
    case $rel in
    gen/*) source=$gen/${rel#gen/} ;;
    *) source=$src/$rel ;;
    esac
    layer=$(sed -n '1s|^// Layer \([0-9]\).*|\1|p' "$source")
    if [ -z "$layer" ]; then
        echo "$rel: the first line does not say the layer (// Layer N ...)"
        status=1
        continue
    fi
    $NM -P -g --defined-only "$obj" | awk -v l="$layer" -v o="$rel" '{ print $1, l, o }' >>"$work/defs"
    $NM -P -u "$obj" | awk -v l="$layer" -v o="$rel" '{ print $1, l, o }' >>"$work/uses"
done

# Named exceptions, one per line: "<object> <symbol> <reason>". None today.
exceptions=""

awk -v exceptions="$exceptions" '
    FNR == NR {
        # The lowest layer that defines a symbol is the one a use may rely on.
        if (!($1 in low) || $2 < low[$1]) { low[$1] = $2; where[$1] = $3 }
        next
    }
    ($1 in low) && low[$1] > $2 {
        key = $3 " " $1
        if (index("\n" exceptions "\n", "\n" key " ") == 0) {
            printf "%s (layer %d) uses %s of %s (layer %d)\n", $3, $2, $1, where[$1], low[$1]
            bad = 1
        }
    }
    END { exit bad }
' "$work/defs" "$work/uses" >"$work/bad" || status=1
if command -v c++filt >/dev/null 2>&1; then c++filt <"$work/bad"; else cat "$work/bad"; fi

if [ "$status" -eq 0 ]; then
    echo "layers: $# objects, every call goes down or stays in its layer"
fi
exit "$status"
