# Sourced by the benchmark scripts: make_clip1080 PATH SECONDS makes (once) a
# 1920x1080 25 fps H.264 clip of about 8 Mbit/s with 48 kHz stereo AAC.
make_clip1080() {
    [ -s "$1" ] && return 0
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
        -t "$2" -c:v libx264 -preset veryfast -b:v 8M -maxrate 8M -bufsize 16M -g 50 -pix_fmt yuv420p \
        -c:a aac -b:a 128k -ac 2 -shortest "$1.tmp.mp4"
    mv "$1.tmp.mp4" "$1"
}
