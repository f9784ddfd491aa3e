#!/usr/bin/env bash
# Our .Z codec beside the classic compress command (ncompress), on the same
# corpus in one run: vxgzip -d < x.Z against compress -dc, and our writer
# (bench/lzw_writer) against compress -c, all at 16 bits. Prints the best
# of several runs for each, the speed ratio (compress's time over ours:
# above 1 means ours is faster) and the sizes of both writers' output.
#
#   bench/compare_lzw.sh [build-dir]        (default: build)
#
# The corpus is compare.sh's, made once from files of this machine under
# bench/out (CORPUS_MB MiB each, default 32): a tar of /usr/include, a tar
# of shared libraries, random bytes.
# RUNS sets the runs per command (default 5). Exits non-zero
# only when an output is wrong; the figures are for reading.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
vxgzip=$build/tool/vxgzip
writer=$build/bench/lzw_writer
runs=${RUNS:-5}
out=$top/bench/out/lzw

for tool in "$vxgzip" "$writer"; do
    [ -x "$tool" ] || { echo "compare_lzw: $tool is missing: build first" >&2; exit 2; }
done
command -v compress >/dev/null || { echo "compare_lzw: compress (ncompress) is missing" >&2; exit 2; }
mkdir -p "$out"

. "$top/bench/common.sh"
make_corpus "$top/bench/out" "${CORPUS_MB:-32}"

# best IN PEER_OUT PEER_CMD OURS_OUT OURS_CMD: the best times of the peer's
# command and ours, each reading IN and writing its own output, in turns.
best() { best_times "$runs" "$3 < '$1' > '$2'" "$5 < '$1' > '$4'"; }

status=0
check() {  # check WHAT FILE1 FILE2
    if ! cmp -s "$2" "$3"; then
        echo "  WRONG: $1" >&2
        status=1
    fi
}

printf 'compare_lzw: best of %s runs, %s; ratio = compress / ours\n' "$runs" "$BENCH_CLOCK"
for name in text.tar libs.tar random.bin; do
    src=$top/bench/out/$name
    z=$out/$name.Z
    compress -f -c < "$src" > "$z"
    printf '%s (%s bytes)\n' "$name" "$(stat -c %s "$src")"

    read -r t_peer t_ours < <(best "$z" "$out/peer.out" "compress -d -c" "$out/ours.out" "'$vxgzip' -d")
    check "vxgzip -d of $name.Z" "$out/ours.out" "$src"
    check "compress -dc of $name.Z" "$out/peer.out" "$src"
    printf '  read   compress -dc %7s s   vxgzip -d  %7s s   ratio %s (target >= 1.20)\n' \
        "$t_peer" "$t_ours" "$(ratio "$t_peer" "$t_ours")"

    read -r t_peer t_ours < <(best "$src" "$out/peer.Z" "compress -f -c" "$out/ours.Z" "'$writer' -b 16")
    compress -d -c < "$out/ours.Z" > "$out/ours.out"
    check "compress -dc of lzw_writer's $name" "$out/ours.out" "$src"
    printf '  write  compress -c  %7s s   lzw_writer %7s s   ratio %s (target >= 1.00)\n' \
        "$t_peer" "$t_ours" "$(ratio "$t_peer" "$t_ours")"

    s_peer=$(stat -c %s "$out/peer.Z")
    s_ours=$(stat -c %s "$out/ours.Z")
    same=no
    cmp -s "$out/peer.Z" "$out/ours.Z" && same=yes
    printf '  size   compress -c %9s     lzw_writer %9s     ours/compress %s, identical: %s\n' \
        "$s_peer" "$s_ours" "$(ratio "$s_ours" "$s_peer")" "$same"
done
rm -f "$out/peer.out" "$out/ours.out" "$out/peer.Z" "$out/ours.Z"
exit $status
