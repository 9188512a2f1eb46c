#!/bin/sh
# Remote playback of a 1920x1080 25 fps ~8 Mbit/s H.264 + AAC clip of 20 s
# over loopback, side by side with local playback of the same file, in one run.
#
#   bench/remote/run_remote_bench.sh [build folder] [runs]
#       (defaults: build 3)
#
# The clip is made once with ffmpeg's libx264 in the work folder
# (REMOTE_BENCH_WORK, default /tmp/mavora-remote-bench).
set -eu
BUILD=${1:-build}
RUNS=${2:-3}
BIN="$BUILD/bin/remote_bench"
[ -x "$BIN" ] || { echo "build remote_bench in $BUILD first" >&2; exit 1; }
WORK=${REMOTE_BENCH_WORK:-/tmp/mavora-remote-bench}
mkdir -p "$WORK/share"
CLIP="$WORK/share/clip1080-20s.mp4"
. "$(dirname "$0")/../clip1080.sh"
make_clip1080 "$CLIP" 20
echo "clip: $(ffprobe -v error -show_entries format=duration,bit_rate -of default=nw=1 "$CLIP" | tr '\n' ' ')"

"$BIN" local "$CLIP" "$RUNS" | tee "$WORK/local.out"
"$BIN" remote "$CLIP" "$RUNS" | tee "$WORK/remote.out"

# Medians of each figure, and remote / local.
awk '
function median(list, n,   i, j, t, a) {
    split(list, a, " "); n = 0; for (i in a) if (a[i] != "") n++
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{
    for (i = 1; i <= NF; i++) {
        split($i, kv, "=")
        if (kv[1] == "mode") mode = kv[2]
        else if (kv[1] != "run") vals[mode, kv[1]] = vals[mode, kv[1]] " " kv[2]
        keys[kv[1]] = 1
    }
}
END {
    printf "%-18s %10s %10s %8s\n", "median", "local", "remote", "ratio"
    n = split("first_picture_ms frames underruns max_gap_ms later_max_gap_ms dropped_packets wall_s cpu_s peak_rss_mb", order, " ")
    for (k = 1; k <= n; k++) {
        key = order[k]
        l = median(vals["local", key]); r = median(vals["remote", key])
        printf "%-18s %10s %10s %8s\n", key, l, r, (l + 0 != 0 ? sprintf("%.2f", r / l) : "-")
    }
}' "$WORK/local.out" "$WORK/remote.out"
