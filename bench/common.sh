# Sourced by the comparison scripts: the corpus, and the timing of commands.

# make_corpus DIR MB makes, once, the corpus from this machine's files in
# DIR: text.tar (C headers), libs.tar (shared libraries) and random.bin,
# MB MiB each.
make_corpus() {
    local dir=$1 bytes=$(($2 << 20))
    mkdir -p "$dir"
    # head ends each pipe early: tar's broken pipe is expected.
    [ -s "$dir/text.tar" ] || { tar -cf - -C /usr include 2>/dev/null || true; } |
        head -c "$bytes" > "$dir/text.tar"
    [ -s "$dir/libs.tar" ] || { find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' |
        sort | tar -cf - -T - 2>/dev/null || true; } | head -c "$bytes" > "$dir/libs.tar"
    [ -s "$dir/random.bin" ] || head -c "$bytes" /dev/urandom > "$dir/random.bin"
}

# The clock: the CPU time of the command (perf's task-clock) where perf can
# count it, as that hardly moves when other work shares the machine; else
# the wall time.
if perf stat -x, -e task-clock -o /dev/null true >/dev/null 2>&1; then
    BENCH_CLOCK="CPU time (perf task-clock)"
else
    BENCH_CLOCK="wall time"
fi

# time_once CMD: the seconds one run of the shell command CMD takes.
time_once() {
    if [ "$BENCH_CLOCK" = "wall time" ]; then
        local t0 t1
        t0=$(date +%s%N)
        sh -c "$1"
        t1=$(date +%s%N)
        awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.4f", ns / 1e9 }'
    else
        local out
        out=$(mktemp)
        perf stat -x, -e task-clock -o "$out" sh -c "$1"
        awk -F, '$3 == "task-clock" { printf "%.4f", $1 / 1000 }' "$out"
        rm -f "$out"
    fi
}

# best_times RUNS CMD...: the shortest of RUNS runs of each shell command,
# separated by spaces. The commands take turns, so that a change in what
# else the machine does falls on all of them alike.
best_times() {
    local runs=$1 t i k
    shift
    local best=()
    for ((i = 0; i < runs; i++)); do
        for ((k = 0; k < $#; k++)); do
            t=$(time_once "${@:k+1:1}")
            if [ -z "${best[k]:-}" ] || awk -v a="$t" -v b="${best[k]}" 'BEGIN { exit !(a < b) }'; then
                best[k]=$t
            fi
        done
    done
    printf '%s\n' "${best[*]}"
}

# ratio A B: A / B with three decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
