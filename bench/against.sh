#!/usr/bin/env bash
# Runs the library's benchmark programs of two builds in turn and prints
# the figures of their summaries side by side: for comparing a change with
# the commit before it in one run, on the same machine and under the same
# load.
#
#   bench/against.sh OTHER_BUILD [THIS_BUILD] [ROUNDS]
#
# BENCH_PROGRAMS="stg_bench strutl_bench" picks some of the programs.
#
# Each program runs ROUNDS times (default 5) from each build, alternating;
# every figure of a summary line is the median of its rounds, printed as
# "other -> this".
set -euo pipefail
other=${1:?usage: bench/against.sh OTHER_BUILD [THIS_BUILD] [ROUNDS]}
this=${2:-$(cd "$(dirname "$0")/.." && pwd)/build}
rounds=${3:-5}
programs=(${BENCH_PROGRAMS:-imsg_bench stg_bench stg_bench_static strutl_bench})
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The summary of one run: the lines after the last row of Google
# Benchmark's table, without the verdicts that a program adds to a figure
# ("MISSED"), which may differ from round to round.
summary() {
    "$1" --benchmark_color=false 2>&1 | awk '/BM_.*[0-9] (ns|us|ms) / { n = 0; next } NF && !/^.\[m$/ { kept[++n] = $0 }
                                             END { for (i = 1; i <= n; i++) print kept[i] }' |
        sed 's/  *MISSED$//'
}

for prog in "${programs[@]}"; do
    [ -x "$other/bench/$prog" ] && [ -x "$this/bench/$prog" ] || continue
    for ((r = 0; r < rounds; r++)); do
        summary "$other/bench/$prog" >"$work/$prog.other.$r"
        summary "$this/bench/$prog" >"$work/$prog.this.$r"
    done
    echo "== $prog (medians of $rounds rounds: $other -> $this)"
    # Line i of every round is the same line; the numbers of it are
    # replaced by the medians of both builds.
    # A line is known by its text without its figures, so that a line that
    # only one build prints stands alone. The figures are the decimal
    # numbers but the targets ("at most 1.5"); integers are labels (sizes,
    # counts). Each figure is replaced by the medians of both builds.
    awk '
        function median(list,    n, a, i, j, t) {
            n = split(list, a, " ")
            for (i = 2; i <= n; i++)
                for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return a[int((n + 1) / 2)]
        }
        function figure(before) { return before !~ /(at most|at least) $/ }
        # The line with its figures as "#", figures into fig[1..k].
        function key(line,    rest, done, before) {
            rest = line; done = ""; nfig = 0
            while (match(rest, /[0-9]+[.][0-9]+/)) {
                before = done substr(rest, 1, RSTART - 1)
                if (figure(before)) {
                    fig[++nfig] = substr(rest, RSTART, RLENGTH)
                    done = before "#"
                } else {
                    done = before substr(rest, RSTART, RLENGTH)
                }
                rest = substr(rest, RSTART + RLENGTH)
            }
            return done rest
        }
        {
            side = FILENAME ~ /[.]other[.]/ ? "o" : "t"
            k = key($0)
            if (side == "t" && !(k in seen)) { seen[k] = 1; order[++count] = k }
            for (i = 1; i <= nfig; i++)
                vals[side, k, i] = vals[side, k, i] " " fig[i]
        }
        END {
            for (n = 1; n <= count; n++) {
                k = order[n]; text = ""; rest = k
                for (i = 1; (p = index(rest, "#")) > 0; i++) {
                    v = median(vals["t", k, i])
                    if (vals["o", k, i] != "")
                        v = median(vals["o", k, i]) " -> " v
                    else
                        v = "(new) " v
                    text = text substr(rest, 1, p - 1) v
                    rest = substr(rest, p + 1)
                }
                print text rest
            }
        }
' "$work/$prog".other.* "$work/$prog".this.*
done
