#!/usr/bin/env bash
# Decompression beside the fastest gzip decoders, in one run: the wall time
# of `vxgzip -d` on gzip -6 files of a text tar and a shared-library tar,
# beside igzip -d, libdeflate-gzip -d, pigz -d and gzip -d (and the
# command's zlib engine, the test twin, where the build has it), each the
# best of several runs; then the ratios (the peer's time / ours: 1 or more
# means we are at least as fast) and the peak memory (maximum resident set)
# of one run each. Input from the file on standard input, output to
# /dev/null, so that neither the pipe nor the page cache's cost of an
# output file blurs the decoders' difference; the output is checked apart.
#
#   bench/compare_decompress.sh [build-dir]        (default: build)
#
# Environment: RUNS (default 7), CORPUS_MB (size of each corpus file, 48).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
vx=$build/tool/vxgzip
vxz=$build/tests/tool/vxgzip_zlib
runs=${RUNS:-7}
mb=${CORPUS_MB:-48}
work=$top/bench/out
[ -x "$vx" ] || { echo "build first: scripts/build" >&2; exit 2; }
for peer in igzip libdeflate-gzip pigz gzip; do
    command -v "$peer" >/dev/null ||
        { echo "missing peer: $peer (scripts/test installs it)" >&2; exit 2; }
done
. "$top/bench/common.sh"
make_corpus "$work" "$mb"

names=(vxgzip igzip libdeflate-gzip pigz gzip)
cmds=("'$vx' -d" "igzip -d -c" "libdeflate-gzip -d -c" "pigz -d -c" "gzip -d -c")
if [ -x "$vxz" ]; then
    names+=(vxgzip-zlib)
    cmds+=("'$vxz' -d")
fi

# wall CMD: the wall time of one run of the shell command CMD, in seconds.
wall() {
    local t0 t1
    t0=$(date +%s%N)
    sh -c "$1"
    t1=$(date +%s%N)
    awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.4f", ns / 1e9 }'
}

# peak CMD: the maximum resident set of one run, in KiB.
peak() {
    local out
    out=$(mktemp)
    /usr/bin/time -f %M -o "$out" sh -c "exec $1"
    tail -n 1 "$out"
    rm -f "$out"
}

echo "gzip -d beside the fastest decoders: best of $runs runs, wall time, ${mb} MiB files," \
     "gzip -6; $(nproc) cores"
printf '%-9s' file
for n in "${names[@]}"; do printf ' %15s' "$n"; done
printf '\n'
for f in text.tar libs.tar; do
    in=$work/$f
    gz=$work/$f.6.gzip.gz
    [ -s "$gz" ] || gzip -6 -c < "$in" > "$gz"
    "$vx" -d < "$gz" | cmp -s "$in" - || { echo "vxgzip -d did not restore $f" >&2; exit 1; }
    best=()
    for ((i = 0; i < runs; i++)); do
        # The decoders take turns, so that a change in what else the
        # machine does falls on all of them alike.
        for ((k = 0; k < ${#cmds[@]}; k++)); do
            t=$(wall "${cmds[k]} < '$gz' > /dev/null")
            if [ -z "${best[k]:-}" ] ||
                awk -v a="$t" -v b="${best[k]}" 'BEGIN { exit !(a < b) }'; then
                best[k]=$t
            fi
        done
    done
    printf '%-9s' "$f"
    for t in "${best[@]}"; do printf ' %14ss' "$t"; done
    printf '\n%-9s' "  ratio"
    for t in "${best[@]}"; do printf ' %15s' "$(ratio "$t" "${best[0]}")"; done
    printf '\n%-9s' "  KiB"
    for c in "${cmds[@]}"; do printf ' %15s' "$(peak "$c < '$gz' > /dev/null")"; done
    printf '\n'
done
cat <<'EOF2'
ratio: the decoder's time / vxgzip's (1 or more: vxgzip is at least as fast);
KiB: the peak resident memory of one run.
EOF2
