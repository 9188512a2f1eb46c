#!/bin/sh
# One client of the media protocol at full speed: `mavora-device fetch
# --packets` against the real service on loopback, with 1, 16 and 100 fetch
# requests under way (100: the most the player keeps queued), side by side in
# each run with an HTTP fetch of the same file from the same service and with
# the file's own bitrate (what real-time playback needs).
#
#   flock /tmp/mavora-tests.lock bench/device/run_device_bench.sh [build folder] [runs]
#       (defaults: build 3; the service takes the fixed ports 1999, 8888, 2888)
#
# The clip: 1920x1080, 25 fps, H.264 ~8 Mbit/s + AAC, 10 s, made once with
# ffmpeg in the work folder. The service runs with a private HOME there and is
# stopped by its process id.
set -eu
BUILD=${1:-build}
RUNS=${2:-3}
BIN=$(cd "$BUILD/bin" && pwd)
[ -x "$BIN/mavora-device" ] && [ -x "$BIN/mavora-service" ] || { echo "build mavora-device and mavora-service in $BUILD first" >&2; exit 1; }
WORK=${DEVICE_BENCH_WORK:-/tmp/mavora-device-bench}
SHARE="$WORK/home/DOZudevuve"
mkdir -p "$SHARE" "$WORK/home/.config/share play/mavora-service" "$WORK/run"
chmod 700 "$WORK/run"
CLIP="$SHARE/clip1080.mp4"
. "$(dirname "$0")/../clip1080.sh"
make_clip1080 "$CLIP" 10
printf '[Settings]\nShare Path = %s\n' "$SHARE" > "$WORK/home/.config/share play/mavora-service/settings.ini"

export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_RUNTIME_DIR="$WORK/run"
"$BIN/mavora-service" -debug >"$WORK/service.out" 2>&1 &
SERVICE=$!
trap 'kill $SERVICE 2>/dev/null; wait $SERVICE 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    "$BIN/mavora-device" discover 127.0.0.1 --timeout 0.2 >/dev/null 2>&1 && break
    sleep 0.1
done

echo "clip: $(stat -c %s "$CLIP") bytes, $(ffprobe -v error -show_entries format=duration,bit_rate -of csv=p=0 "$CLIP") (duration s, bit/s)"
hz=$(getconf CLK_TCK)
cpu() { awk '{print $14+$15}' /proc/$SERVICE/stat; }
for run in $(seq "$RUNS"); do
    for window in 1 16 100; do
        c0=$(cpu)
        out=$("$BIN/mavora-device" fetch 127.0.0.1 "$CLIP" --packets --window $window --timeout 10)
        c1=$(cpu)
        echo "run $run packets window $window: $(echo "$out" | grep '^rate:' | sed 's/^rate: //'); service CPU $(( (c1 - c0) * 1000 / hz )) ms"
    done
    c0=$(cpu)
    out=$("$BIN/mavora-device" fetch 127.0.0.1 clip1080.mp4 -o /dev/null --timeout 10)
    c1=$(cpu)
    echo "run $run http: $out; service CPU $(( (c1 - c0) * 1000 / hz )) ms"
done
