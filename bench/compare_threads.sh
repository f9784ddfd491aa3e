#!/usr/bin/env bash
# Runs vxgzip's compression on threads (VXGZIP_THREADS) beside pigz and
# beside vxgzip on one thread, in one run, and prints the ratios: at levels
# 1, 6 and 9, on all usable processors against pigz on as many, with 2
# threads against one, and the size against the single-threaded output.
# Then the peak memory (maximum resident set) of compressing 1 GiB with 2
# threads and with all of them.
#
#   bench/compare_threads.sh [build-dir]        (default: build)
#
# Environment: RUNS (default 5), CORPUS_MB (size of each corpus file, 128).
# Times are wall times (the point of threads is the time one waits), the
# median of RUNS runs, the commands taking turns.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
vx=$build/tool/vxgzip
runs=${RUNS:-5}
mb=${CORPUS_MB:-128}
work=$top/bench/out/threads
[ -x "$vx" ] || { echo "build first: scripts/build" >&2; exit 2; }
. "$top/scripts/deps.sh"
need_packages "${BENCH_PACKAGES[@]}"  # pigz and GNU time
. "$top/bench/common.sh"
make_corpus "$work" "$mb"
cpus=$(nproc)  # the affinity mask, as VXGZIP_THREADS=0 counts it

# wall_once CMD: the wall seconds of one run of the shell command CMD.
wall_once() {
    local t0 t1
    t0=$(date +%s%N)
    sh -c "$1"
    t1=$(date +%s%N)
    awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.4f", ns / 1e9 }'
}

# median_times RUNS CMD...: the median of RUNS wall times of each command.
median_times() {
    local runs=$1 i k
    shift
    local all=()
    for ((i = 0; i < runs; i++)); do
        for ((k = 0; k < $#; k++)); do
            all[k]="${all[k]:-} $(wall_once "${@:k+1:1}")"
        done
    done
    local out=()
    for ((k = 0; k < $#; k++)); do
        out[k]=$(printf '%s\n' ${all[k]} | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    done
    printf '%s\n' "${out[*]}"
}

# A corpus made before with another CORPUS_MB stays: say what is measured.
sizes=$(for f in text.tar libs.tar; do printf ' %s %s MiB' "$f" $(($(stat -c %s "$work/$f") >> 20)); done)
printf '%s\n' "vxgzip on threads beside pigz $(pigz --version 2>&1 | awk '{print $2}'): median of $runs runs, wall time,$sizes, $cpus processors"
printf '%-10s %2s | %7s %7s %7s %7s | %8s %8s | %8s %8s\n' \
    file lv vx-1 vx-2 vx-all pigz-all all/pigz 2/1 size/1 pigz/1
for f in text.tar libs.tar; do
    in=$work/$f
    for level in 1 6 9; do
        s=$work/$f.$level.single.gz t2=$work/$f.$level.t2.gz ta=$work/$f.$level.all.gz
        p=$work/$f.$level.pigz.gz
        read -r t1 tt2 tta tp < <(median_times "$runs" \
            "VXGZIP_THREADS=1 '$vx' -$level < '$in' > '$s'" \
            "VXGZIP_THREADS=2 '$vx' -$level < '$in' > '$t2'" \
            "VXGZIP_THREADS=0 '$vx' -$level < '$in' > '$ta'" \
            "pigz -p $cpus -$level -c < '$in' > '$p'")
        cmp -s "$t2" "$ta" || { echo "2 threads and all differ on $f -$level" >&2; exit 1; }
        gzip -dc < "$ta" | cmp -s "$in" - || { echo "vxgzip's output of $f is wrong" >&2; exit 1; }
        ss=$(stat -c %s "$s") sa=$(stat -c %s "$ta") sp=$(stat -c %s "$p")
        printf '%-10s %2s | %7s %7s %7s %7s | %8s %8s | %8s %8s\n' "$f" "$level" \
            "$t1" "$tt2" "$tta" "$tp" "$(ratio "$tp" "$tta")" "$(ratio "$t1" "$tt2")" \
            "$(awk -v a="$sa" -v b="$ss" 'BEGIN { printf "%.5f", a / b }')" \
            "$(awk -v a="$sp" -v b="$ss" 'BEGIN { printf "%.5f", a / b }')"
    done
done
cat <<EOF
all/pigz: pigz's time / vxgzip's on all $cpus processors (target at level 6: at least 1);
2/1: vxgzip's time on 1 thread / on 2 (target: at least 1.8);
size/1, pigz/1: the output on all processors (the same bytes as on 2) and pigz's, over the
single-threaded output (target: within 0.5%).
EOF

# Peak memory on 1 GiB: the text corpus again and again through a pipe, so
# that nothing of the input is on disk or counts for the command.
gib=$((1 << 30))
echo
echo "peak resident memory compressing 1 GiB at level 6 (GNU time, maximum RSS):"
for t in 1 2 "$cpus"; do
    # Without pipefail: the last cat ends on a broken pipe, and so the loop.
    kb=$(VXGZIP_THREADS=$t sh -c 'while cat "$1"; do :; done | head -c "$2" |
        /usr/bin/time -f %M "$0" -6 2>&1 > /dev/null' "$vx" "$work/text.tar" "$gib" | tail -n 1)
    printf '  VXGZIP_THREADS=%-3s %8s KiB\n' "$t" "$kb"
done
