#!/bin/sh
# The real player program on a private Xvfb, side by side with ffplay in the same run:
# A/V offset on screen, CPU on screen, idle CPU, time to the first picture.
#
#   bench/player/run.sh [build folder] [av|cpu|idle|start ...]     (default: build, all four)
#
# Needs the player, the service, the skin and the engine benchmarks' unbuffered-disk shim:
#   cmake --build build --target mavora mavora-service skin engine_bench_unbuffered -j2
# and the bench extras: MAVORA_SETUP_EXTRA=bench scripts/setup (xdotool, xwd, python3-numpy).
# Clips are made once in <build>/bench-player/media. See docs/performance-player.md.
set -eu
BUILD=${1:-build}
[ $# -gt 0 ] && shift
for tool in Xvfb xdotool xwd ffmpeg ffplay; do
    command -v "$tool" >/dev/null || { echo "$tool missing: MAVORA_SETUP_EXTRA=bench scripts/setup" >&2; exit 1; }
done
/usr/bin/python3 -c 'import numpy' 2>/dev/null || { echo "python3-numpy missing: MAVORA_SETUP_EXTRA=bench scripts/setup" >&2; exit 1; }
echo "tree: $(git -C "$(dirname "$0")/../.." log -1 --format='%h %s' 2>/dev/null | cut -c1-100)"
# Bounded: the whole run takes about 8 minutes; never more than 40 (lock waits included).
exec timeout -s TERM 2400 /usr/bin/python3 "$(dirname "$0")/player_bench.py" "$BUILD" "$@"
