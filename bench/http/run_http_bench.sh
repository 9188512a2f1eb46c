#!/bin/sh
# Runs the HTTP file server and nginx side by side on loopback, serving the
# same folder, and prints throughput, requests per second and idle-connection
# figures for both.
#
#   bench/http/run_http_bench.sh [build folder]     (default: build)
#
# Environment:
#   RUNS=5          curl downloads of the large file per server (median kept)
#   WRK_ROUNDS=1    wrk runs per server (median kept)
#   IDLE_COUNT=1000 idle connections (0 skips the idle part)
#   BEFORE=<path>   another http_bench_server binary (an older build, say),
#                   measured in the same run on a third port, without the
#                   idle part
#
# Needs nginx (nginx-light), wrk and curl. Ports: 18288 (ours), 18289 (nginx),
# 18290 (BEFORE).
set -eu

BUILD=${1:-build}
BIN="$BUILD/bin"
OURS_PORT=18288
NGINX_PORT=18289
BEFORE_PORT=18290
IDLE_COUNT=${IDLE_COUNT:-1000}
RUNS=${RUNS:-5}
WRK_ROUNDS=${WRK_ROUNDS:-1}
BEFORE=${BEFORE:-}

for tool in nginx wrk curl; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -x "$BIN/http_bench_server" ] && [ -x "$BIN/http_idle_bench" ] || {
    echo "build http_bench_server and http_idle_bench in $BUILD first" >&2; exit 1; }
[ -z "$BEFORE" ] || [ -x "$BEFORE" ] || { echo "BEFORE=$BEFORE is not a program" >&2; exit 1; }

WORK=$(mktemp -d /tmp/mavora-http-bench-XXXXXX)
ROOT="$WORK/root"
mkdir -p "$ROOT" "$WORK/nginx"
OURS_PID=
BEFORE_PID=
cleanup() {
    [ -n "$OURS_PID" ] && kill "$OURS_PID" 2>/dev/null && wait "$OURS_PID" 2>/dev/null
    [ -n "$BEFORE_PID" ] && kill "$BEFORE_PID" 2>/dev/null && wait "$BEFORE_PID" 2>/dev/null
    [ -f "$WORK/nginx/nginx.pid" ] && kill "$(cat "$WORK/nginx/nginx.pid")" 2>/dev/null
    sleep 1
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

head -c 200000000 /dev/urandom >"$ROOT/big.mp4"
head -c 1048576 /dev/urandom >"$ROOT/small.mp4"

# nginx with a throw-away configuration: the same folder, files sent with
# sendfile, two workers (one per core), no access log.
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    types { video/mp4 mp4; }
    client_body_temp_path $WORK/nginx/body;
    proxy_temp_path $WORK/nginx/proxy;
    fastcgi_temp_path $WORK/nginx/fastcgi;
    uwsgi_temp_path $WORK/nginx/uwsgi;
    scgi_temp_path $WORK/nginx/scgi;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $ROOT;
    }
}
CONF
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -g 'user root;' 2>/dev/null ||
    nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf"
"$BIN/http_bench_server" "$ROOT" "$OURS_PORT" >"$WORK/ours.out" &
OURS_PID=$!
if [ -n "$BEFORE" ]; then
    "$BEFORE" "$ROOT" "$BEFORE_PORT" >"$WORK/before.out" &
    BEFORE_PID=$!
fi
for _ in $(seq 100); do
    grep -q ready "$WORK/ours.out" 2>/dev/null && [ -f "$WORK/nginx/nginx.pid" ] &&
        { [ -z "$BEFORE" ] || grep -q ready "$WORK/before.out" 2>/dev/null; } && break
    sleep 0.1
done
NGINX_PIDS=$(pgrep -d, -P "$(cat "$WORK/nginx/nginx.pid")")",$(cat "$WORK/nginx/nginx.pid")"

# Warm the page cache for all.
cat "$ROOT/big.mp4" "$ROOT/small.mp4" >/dev/null

SERVERS="ours:$OURS_PORT nginx:$NGINX_PORT"
[ -z "$BEFORE" ] || SERVERS="$SERVERS before:$BEFORE_PORT"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }

# The servers take turns, download by download, so that a burst of load from
# elsewhere on the machine falls on all of them alike.
echo "== single connection, 200 MB file, curl (median of $RUNS, MB/s)"
for _ in $(seq "$RUNS"); do
    for server in $SERVERS; do
        speed=$(curl -s -o /dev/null -w '%{speed_download}' "http://127.0.0.1:${server#*:}/big.mp4")
        echo "$speed" >>"$WORK/speed-${server%%:*}"
    done
done
for server in $SERVERS; do
    name=${server%%:*}
    mbs=$(median <"$WORK/speed-$name" | awk '{ printf "%.0f", $1 / 1000000 }')
    eval "MBS_$name=$mbs"
    echo "$name $mbs MB/s   (runs: $(awk '{ printf "%.0f ", $1 / 1000000 }' "$WORK/speed-$name"))"
done
echo "ratio ours/nginx $(ratio "$MBS_ours" "$MBS_nginx")"
[ -z "$BEFORE" ] || echo "ratio before/nginx $(ratio "$MBS_before" "$MBS_nginx")"

rps() { # wrk output -> requests/s
    awk '/Requests\/sec/ { print $2 }'
}
# One wrk run: name, port, extra arguments; appends the rate to $WORK/rps-<name>.
wrk_run() {
    name=$1 port=$2
    shift 2
    wrk -t2 -c16 -d10s "$@" "http://127.0.0.1:$port/small.mp4" >"$WORK/wrk-$name.txt"
    rps <"$WORK/wrk-$name.txt" >>"$WORK/rps-$name"
}
echo "== wrk -t2 -c16 -d10s, 1 MB file (median of $WRK_ROUNDS)"
for _ in $(seq "$WRK_ROUNDS"); do
    wrk_run ours $OURS_PORT
    wrk_run nginx $NGINX_PORT
    wrk_run nginx-close $NGINX_PORT -H 'Connection: close'
    [ -z "$BEFORE" ] || wrk_run before $BEFORE_PORT
done
echo "-- ours (one request per connection; wrk's next request on it ends it), last round"; cat "$WORK/wrk-ours.txt"
echo "-- nginx, keep-alive, last round"; cat "$WORK/wrk-nginx.txt"
echo "-- nginx, Connection: close (one request per connection, like ours), last round"; cat "$WORK/wrk-nginx-close.txt"
OURS_RPS=$(median <"$WORK/rps-ours")
NGINX_RPS=$(median <"$WORK/rps-nginx")
NGINX_CLOSE_RPS=$(median <"$WORK/rps-nginx-close")
echo "requests/s: ours $OURS_RPS, nginx keep-alive $NGINX_RPS, nginx close $NGINX_CLOSE_RPS" \
     "(rounds: ours $(tr '\n' ' ' <"$WORK/rps-ours")| nginx $(tr '\n' ' ' <"$WORK/rps-nginx")|" \
     "nginx close $(tr '\n' ' ' <"$WORK/rps-nginx-close"))"
echo "ratio ours vs keep-alive $(ratio "$OURS_RPS" "$NGINX_RPS"), vs close $(ratio "$OURS_RPS" "$NGINX_CLOSE_RPS")"
if [ -n "$BEFORE" ]; then
    BEFORE_RPS=$(median <"$WORK/rps-before")
    echo "requests/s before $BEFORE_RPS (rounds: $(tr '\n' ' ' <"$WORK/rps-before")); ratio before vs" \
         "keep-alive $(ratio "$BEFORE_RPS" "$NGINX_RPS"), vs close $(ratio "$BEFORE_RPS" "$NGINX_CLOSE_RPS")"
fi

[ "$IDLE_COUNT" -gt 0 ] || exit 0
echo "== $IDLE_COUNT idle connections (no request sent), then a fresh GET of the 1 MB file"
echo "-- ours"
"$BIN/http_idle_bench" $OURS_PORT "$IDLE_COUNT" /small.mp4 "$OURS_PID"
echo "-- nginx"
"$BIN/http_idle_bench" $NGINX_PORT "$IDLE_COUNT" /small.mp4 "$NGINX_PIDS"
