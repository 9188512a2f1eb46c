#!/bin/sh
# The engine's four benchmarks, each side by side with its peer in one run:
#
#   cpu     CPU seconds to play a 20 s 1280x720 25 fps H.264+AAC clip to its end:
#           engine_bench play (CPlaySound on SDL's disk driver, DisplayFrame
#           converts to 32-bit and discards) against ffplay -autoexit with SDL's
#           dummy video driver (software renderer) and the same audio driver;
#           ffplay with the offscreen video driver (OpenGL renderer) as well.
#   frames  pictures presented / pictures in the file, 25, 30 and 60 fps clips
#           (1280x720, 10 s) with groups of 12, 50 and 250 frames.
#   av      A/V offset per flash on a 20 s clip (320x240) with a white flash and a
#           40 ms 1 kHz beep at every whole second, for the engine and ffplay.
#   decode  decoding throughput: the engine's decoding path unpaced against
#           ffmpeg -i clip -f null - (threads auto, and -threads 1); best of
#           DECODE_REPEAT (default 3) runs of each.
#
#   bench/engine/run.sh [build folder] [cpu|frames|av|decode ...]   (default: all)
#
# Clips are made once with ffmpeg in <build folder>/bench-media. The SDL audio
# driver is "disk" for every player (SDL_DISKAUDIOFILE=/dev/null, or a FIFO read
# by engine_av_probe for the A/V test): it plays one period, then sleeps a
# period, like a device.
set -eu
BUILD=$(cd "${1:-build-enginebench}" && pwd)
[ $# -gt 0 ] && shift
WHICH=${*:-cpu frames av decode}
BIN="$BUILD/bin"
SHIM="$BUILD/lib/libengine_bench_unbuffered.so"
for f in "$BIN/engine_bench" "$BIN/engine_av_probe" "$SHIM"; do
    [ -e "$f" ] || { echo "build engine_bench, engine_av_probe and engine_bench_unbuffered in $BUILD first" >&2; exit 1; }
done
MEDIA="$BUILD/bench-media"
mkdir -p "$MEDIA"
cd "$MEDIA"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# make NAME ffmpeg-args...: once; written aside and renamed so a stopped run leaves no half clip.
make_clip() {
    name=$1; shift
    [ -s "$name" ] && return 0
    ff "$@" "tmp.$name" && mv "tmp.$name" "$name"
}

make_clip main720.mp4 -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -t 20 -c:v libx264 -preset veryfast -crf 23 -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -shortest

video_frames() {
    ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}

# timed LABEL command...: runs it under /usr/bin/time, sets CPU_USER CPU_SYS WALL.
timed() {
    /usr/bin/time -o "$MEDIA/time.out" -f "%U %S %e" "$@" >"$MEDIA/run.out" 2>"$MEDIA/run.err" || {
        echo "failed: $*" >&2; tail -5 "$MEDIA/run.err" >&2; return 1; }
    read -r CPU_USER CPU_SYS WALL <"$MEDIA/time.out"
}

ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "-" }'; }
sum() { echo "$1 $2" | awk '{ printf "%.2f", $1 + $2 }'; }

bench_cpu() {
    echo "== 1. CPU to play main720.mp4 (20 s, 1280x720, 25 fps, H.264+AAC) to its end; audio: SDL disk -> /dev/null"
    export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
    timed "$BIN/engine_bench" play main720.mp4
    e_cpu=$(sum "$CPU_USER" "$CPU_SYS"); e_line=$(printf "%-28s %6s %6s %7s %7s" engine "$CPU_USER" "$CPU_SYS" "$e_cpu" "$WALL")
    e_pres=$(awk '/^presented/{print $2}' run.out)
    timed env SDL_VIDEODRIVER=dummy ffplay -hide_banner -loglevel error -nostats -autoexit main720.mp4
    d_cpu=$(sum "$CPU_USER" "$CPU_SYS"); d_line=$(printf "%-28s %6s %6s %7s %7s" "ffplay (video dummy)" "$CPU_USER" "$CPU_SYS" "$d_cpu" "$WALL")
    timed env SDL_VIDEODRIVER=offscreen ffplay -hide_banner -loglevel error -nostats -autoexit main720.mp4
    o_cpu=$(sum "$CPU_USER" "$CPU_SYS"); o_line=$(printf "%-28s %6s %6s %7s %7s" "ffplay (video offscreen)" "$CPU_USER" "$CPU_SYS" "$o_cpu" "$WALL")
    unset SDL_AUDIODRIVER SDL_DISKAUDIOFILE
    printf "%-28s %6s %6s %7s %7s\n" player user sys cpu_s wall_s
    echo "$e_line   (presented $e_pres / $(video_frames main720.mp4))"
    echo "$d_line"
    echo "$o_line"
    echo "ratio engine/ffplay(dummy) = $(ratio "$e_cpu" "$d_cpu")   engine/ffplay(offscreen) = $(ratio "$e_cpu" "$o_cpu")   (goal <= 1)"
}

bench_frames() {
    echo "== 2. Pictures presented / pictures in the file (1280x720, 10 s, H.264+AAC); audio: SDL disk -> /dev/null"
    for rate in 25 30 60; do
        for gop in 12 50 250; do
            make_clip "f${rate}g${gop}.mp4" -f lavfi -i "testsrc2=size=1280x720:rate=$rate" \
                -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 -c:v libx264 -preset veryfast -crf 23 \
                -g "$gop" -keyint_min "$gop" -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -shortest
        done
    done
    printf "%-5s %-6s %9s %9s %8s %8s\n" fps group presented in_file percent cut
    export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
    for rate in 25 30 60; do
        for gop in 12 50 250; do
            clip="f${rate}g${gop}.mp4"
            "$BIN/engine_bench" play "$clip" 60 >run.out 2>run.err || true
            pres=$(awk '/^presented/{print $2}' run.out)
            cut=$(awk '/^dropped/{print $2}' run.out)
            total=$(video_frames "$clip")
            printf "%-5s %-6s %9s %9s %7s%% %8s\n" "$rate" "$gop" "$pres" "$total" \
                "$(echo "$pres $total" | awk '{ printf "%.1f", 100 * $1 / $2 }')" "$cut"
        done
    done
    unset SDL_AUDIODRIVER SDL_DISKAUDIOFILE
}

# av_run NAME LISTEN-EXTRA -- command...: one player on the FIFO, probe output in NAME.probe
av_listen_start() {
    rm -f fifo fifo.ready
    mkfifo fifo
    "$BIN/engine_av_probe" listen "$MEDIA/fifo" 48000 2 "$@" >"$PROBE_OUT" &
    PROBE_PID=$!
    n=0
    while [ ! -e fifo.ready ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n + 1)); done
}

bench_av() {
    make_clip av.mp4 -f lavfi \
        -i "color=c=black:s=320x240:r=25,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(mod(n\,25)\,0)'" \
        -f lavfi -i "aevalsrc='if(lt(mod(t\,1)\,0.04)\,0.8*sin(2*PI*1000*t)\,0)':s=48000:c=stereo" \
        -t 20 -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k -shortest
    echo "== 3. A/V offset = flash shown - beep heard (ms; positive: picture after sound), av.mp4 (20 flashes)"
    # The engine: flashes at DisplayFrame, beeps at the disk driver's FIFO.
    PROBE_OUT="$MEDIA/engine.probe"
    av_listen_start
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$MEDIA/fifo" LD_PRELOAD="$SHIM" \
        "$BIN/engine_bench" play av.mp4 60 >engine.flashes 2>run.err || echo "engine run failed" >&2
    wait "$PROBE_PID" || echo "probe (engine) failed" >&2
    # ffplay: a picture is shown when SDL's dummy driver has saved it (inotify).
    rm -rf frames
    mkdir frames
    PROBE_OUT="$MEDIA/ffplay.probe"
    av_listen_start "$MEDIA/frames"
    (cd frames && SDL_VIDEODRIVER=dummy SDL_VIDEO_DUMMY_SAVE_FRAMES=1 SDL_AUDIODRIVER=disk \
        SDL_DISKAUDIOFILE="$MEDIA/fifo" LD_PRELOAD="$SHIM" \
        ffplay -hide_banner -loglevel error -nostats -autoexit ../av.mp4 >/dev/null 2>&1) || echo "ffplay run failed" >&2
    wait "$PROBE_PID" || echo "probe (ffplay) failed" >&2
    rm -rf frames fifo fifo.ready
    for who in engine ffplay; do
        if [ "$who" = engine ]; then set -- engine.probe engine.flashes; else set -- ffplay.probe; fi
        "$BIN/engine_av_probe" offsets "$@" >offsets.out || true
        echo "$who: $(sed -n 3p offsets.out)   ($(sed -n 2p offsets.out))"
        echo "    $(sed -n 4p offsets.out)   (after the first second, * excluded)"
        echo "    per flash: $(sed -n 1p offsets.out | cut -d' ' -f2-)"
        echo "    probe: $(grep '^reads' "$who.probe")"
        # The device's own pace: seconds of its time per second of sound, beep to beep.
        echo "    device pace: $(grep -h '^beep' "$@" | awk 'NR==1{f=$2} {l=$2; n++} END{ if (n > 1) printf "%.3f s per s of sound", (l - f) / 1e6 / (n - 1) }')"
    done
}

# decode_row LABEL command...: best (least) wall and CPU seconds of DECODE_REPEAT runs.
decode_row() {
    label=$1; shift
    best_wall=; best_cpu=
    i=0
    while [ $i -lt "$DECODE_REPEAT" ]; do
        timed "$@"
        cpu=$(sum "$CPU_USER" "$CPU_SYS")
        best_wall=$(echo "$WALL ${best_wall:-$WALL}" | awk '{ print ($1 < $2) ? $1 : $2 }')
        best_cpu=$(echo "$cpu ${best_cpu:-$cpu}" | awk '{ print ($1 < $2) ? $1 : $2 }')
        i=$((i + 1))
    done
    printf "%-42s %7s %8s %9s %10s\n" "$label" "$best_wall" "$best_cpu" \
        "$(echo "$FRAMES $best_wall" | awk '{ printf "%.0f", $1 / $2 }')" \
        "$(echo "$FRAMES $best_cpu" | awk '{ printf "%.0f", $1 / $2 }')"
}

bench_decode() {
    DECODE_REPEAT=${DECODE_REPEAT:-3}
    FRAMES=$(video_frames main720.mp4)
    echo "== 4. Decoding throughput, main720.mp4 ($FRAMES pictures + 20 s AAC), unpaced; best of $DECODE_REPEAT runs each"
    printf "%-42s %7s %8s %9s %10s\n" decoder wall_s cpu_s fps fps_per_cpu_s
    decode_row "engine (decode+copy+BGR24, 1 thread)" "$BIN/engine_bench" decode main720.mp4
    e_wall=$best_wall; e_cpu=$best_cpu
    grep -q "^frames $FRAMES " run.out || echo "engine decoded: $(cat run.out)" >&2
    decode_row "engine decoders only (raw, 1 thread)" "$BIN/engine_bench" decode main720.mp4 raw
    decode_row "ffmpeg -i clip -f null - (threads auto)" ffmpeg -nostdin -hide_banner -loglevel error \
        -i main720.mp4 -f null -
    f_wall=$best_wall; f_cpu=$best_cpu
    decode_row "ffmpeg -threads 1 -i clip -f null -" ffmpeg -nostdin -hide_banner -loglevel error \
        -threads 1 -i main720.mp4 -f null -
    t_wall=$best_wall; t_cpu=$best_cpu
    echo "ratio engine fps / ffmpeg fps = $(ratio "$f_wall" "$e_wall") (threads auto), $(ratio "$t_wall" "$e_wall") (1 thread);" \
         "CPU per picture engine / ffmpeg = $(ratio "$e_cpu" "$f_cpu"), $(ratio "$e_cpu" "$t_cpu")"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"
for b in $WHICH; do
    start=$(date +%s)
    "bench_$b"
    echo "   ($b: $(($(date +%s) - start)) s)"
done
