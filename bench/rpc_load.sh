#!/bin/sh
# The RPC server under load, by hand (not a test): in a private network and
# mount namespace, one server of ours on loopback; 1, 16, 256 and 1024
# concurrent clients making CALLS calls each (calls per second, p50/p99
# latency, errors), the server's descriptors and RSS before and after;
# clients killed mid-call and mid-stream; then the server restarted with
# 64 descriptors and 200 clients at once (accept runs out of descriptors,
# backs off, and every client is served in the end).
#
#   bench/rpc_load.sh BUILD_DIR [CALLS]        (as root)
set -eu
build=$(cd "${1:-build}" && pwd)
calls=${2:-200}
prog=$build/bench/rpc_load
[ -x "$prog" ] || { echo "no $prog: build the target rpc_load" >&2; exit 1; }
if [ "${RPC_LOAD_INSIDE:-}" != 1 ]; then
    exec env RPC_LOAD_INSIDE=1 unshare -n -m sh "$0" "$build" "$calls"
fi
ip link set lo up
ulimit -n 16384

stats() {  # pid: descriptors and RSS
    echo "descriptors $(ls /proc/"$1"/fd | wc -l), RSS $(awk '/VmRSS/ {print $2 " " $3}' /proc/"$1"/status)"
}

start_server() {  # [descriptor limit]
    out=$(mktemp)
    if [ -n "${1:-}" ]; then
        prlimit --nofile="$1":"$1" "$prog" server >"$out" &
    else
        "$prog" server >"$out" &
    fi
    server=$!
    while [ ! -s "$out" ]; do sleep 0.05; done
    port=$(cat "$out")
    rm -f "$out"
}

start_server
echo "server before: $(stats $server)"
status=0
for n in 1 16 256 1024; do
    "$prog" clients "$port" "$n" "$calls" || status=1
    echo "server after $n: $(stats $server)"
done
"$prog" kill "$port" 40
sleep 1
echo "server after the kills: $(stats $server)"
"$prog" clients "$port" 4 10 || status=1
kill "$server"
wait "$server" 2>/dev/null || true

start_server 64
echo "server with 64 descriptors: $(stats $server)"
# 100 calls each, so that the clients overlap: the 1 s pauses of accept show
# in the maximum latency.
"$prog" clients "$port" 200 100 || status=1
echo "server after exhaustion: $(stats $server)"
"$prog" clients "$port" 1 10 || status=1
kill "$server"
wait "$server" 2>/dev/null || true
exit $status
