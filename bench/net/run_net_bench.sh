#!/bin/sh
# One media listener serving 20 players at once over loopback: packets per
# second per connection, and the CPU time and memory of the serving process.
#
#   bench/net/run_net_bench.sh [build folder] [clients] [seconds]
#       (defaults: build 20 20)
#
# The clip: 1920x1080, 25 fps, H.264 ~8 Mbit/s + AAC, 10 s, made once with
# ffmpeg in the work folder. Clients run in a second process, so the server's
# figures are its own. Both paces run: "player" (the read thread's rule: a
# request every 5 ms while fewer than 100 packets wait, consumed in real
# time) and "max" (a request every 5 ms regardless: the protocol's ceiling).
set -eu
BUILD=${1:-build}
CLIENTS=${2:-20}
SECONDS_RUN=${3:-20}
BIN="$BUILD/bin/net_bench"
[ -x "$BIN" ] || { echo "build net_bench in $BUILD first" >&2; exit 1; }
WORK=${NET_BENCH_WORK:-/tmp/mavora-net-bench}
mkdir -p "$WORK/share"
CLIP="$WORK/share/clip1080.mp4"
. "$(dirname "$0")/../clip1080.sh"
make_clip1080 "$CLIP" 10
hz=$(getconf CLK_TCK)

run() {
    pace=$1
    fifo="$WORK/stdin.$$"
    rm -f "$fifo"; mkfifo "$fifo"
    "$BIN" serve "$WORK/share" 0 <"$fifo" >"$WORK/server.out" &
    spid=$!
    exec 9>"$fifo"
    while ! grep -q port "$WORK/server.out" 2>/dev/null; do sleep 0.1; done
    port=$(awk '/port/{print $2}' "$WORK/server.out")
    cpu0=$(awk '{print $14+$15}' /proc/$spid/stat)
    t0=$(date +%s.%N)
    "$BIN" clients "$port" "$CLIP" "$CLIENTS" "$SECONDS_RUN" "$pace"
    t1=$(date +%s.%N)
    cpu1=$(awk '{print $14+$15}' /proc/$spid/stat)
    rss=$(awk '/VmHWM/{print $2}' /proc/$spid/status)
    echo "server: CPU $(echo "($cpu1 - $cpu0) / $hz / ($t1 - $t0) * 100" | bc -l | xargs printf '%.1f')% of one core" \
         "over the run, peak RSS $((rss / 1024)) MiB"
    exec 9>&-
    wait "$spid"
    rm -f "$fifo"
}

echo "== $CLIENTS players, player pace"
run player
echo "== $CLIENTS players, maximum pace"
run max
