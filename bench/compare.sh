#!/usr/bin/env bash
# Runs vxgzip beside gzip (and beside zlib driven directly, bench/zlib_driver)
# on a corpus made from this machine's files, in one run, and prints the
# ratios: speed (peer time / our time, above 1 means we are faster) and
# size (our output / gzip's). Each time is the best of several runs.
# Then the .Z comparison (compare_lzw.sh) on the same corpus.
#
#   bench/compare.sh [build-dir]        (default: build)
#
# Environment: RUNS (default 5), CORPUS_MB (size of each corpus file, 32).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
vx=$build/tool/vxgzip
zd=$build/bench/zlib_driver
runs=${RUNS:-5}
mb=${CORPUS_MB:-32}
work=$top/bench/out
[ -x "$vx" ] && [ -x "$zd" ] || { echo "build first: scripts/build" >&2; exit 2; }
. "$top/bench/common.sh"
make_corpus "$work" "$mb"

printf '%s\n' "vxgzip beside gzip $(gzip --version | head -n 1 | awk '{print $2}') and zlib $(
    awk -F'"' '/define ZLIB_VERSION /{print $2}' /usr/include/zlib.h): best of $runs runs, $BENCH_CLOCK, ${mb} MiB files"
printf '%-11s %2s | %8s %8s %8s | %7s %7s %8s | %8s %8s %8s | %7s %8s\n' \
    file lv gzip-c vx-c zlib-c speed size over-zl gzip-d vx-d zlib-d speed over-zl
for f in text.tar libs.tar random.bin; do
    in=$work/$f
    for level in 1 6 9; do
        g=$work/$f.$level.gzip.gz v=$work/$f.$level.vx.gz z=$work/$f.$level.zd.gz
        read -r tgc tvc tzc < <(best_times "$runs" "gzip -$level -c < '$in' > '$g'" \
            "'$vx' -$level < '$in' > '$v'" "'$zd' -c $level < '$in' > '$z'")
        # Decompression of the same file, gzip's, by all three (gzip writes no
        # name from standard input, so it is the driver's single-member
        # layout too). Timed into /dev/null, so that the page cache's cost of
        # an output file does not blur the difference; checked apart.
        read -r tgd tvd tzd < <(best_times "$runs" "gzip -dc < '$g' > /dev/null" \
            "'$vx' -d < '$g' > /dev/null" "'$zd' -d < '$g' > /dev/null")
        "$vx" -d < "$g" | cmp -s "$in" - || { echo "vxgzip -d did not restore $f" >&2; exit 1; }
        "$zd" -d < "$g" | cmp -s "$in" - || { echo "zlib_driver did not restore $f" >&2; exit 1; }
        gzip -dc < "$v" | cmp -s "$in" - || { echo "vxgzip output of $f is wrong" >&2; exit 1; }
        sg=$(stat -c %s "$g") sv=$(stat -c %s "$v")
        printf '%-11s %2s | %8s %8s %8s | %7s %7s %8s | %8s %8s %8s | %7s %8s\n' \
            "$f" "$level" "$tgc" "$tvc" "$tzc" "$(ratio "$tgc" "$tvc")" "$(ratio "$sv" "$sg")" \
            "$(ratio "$tvc" "$tzc")" "$tgd" "$tvd" "$tzd" "$(ratio "$tgd" "$tvd")" \
            "$(ratio "$tvd" "$tzd")"
    done
done
cat <<'EOF'
speed: gzip's time / vxgzip's (above 1: vxgzip is faster); size: vxgzip's output / gzip's;
over-zl: vxgzip's time / zlib driven directly with the same buffers (the layer's and command's cost).
EOF

echo
"$top/bench/compare_lzw.sh" "$build"
