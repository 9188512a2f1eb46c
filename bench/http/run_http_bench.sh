#!/bin/sh
# Runs the HTTP file server and nginx side by side on loopback, serving the
# same folder, and prints throughput, requests per second and idle-connection
# figures for both.
#
#   bench/http/run_http_bench.sh [build folder]     (default: build)
#
# Needs nginx (nginx-light), wrk and curl. Ports: 18288 (ours), 18289 (nginx).
set -eu

BUILD=${1:-build}
BIN="$BUILD/bin"
OURS_PORT=18288
NGINX_PORT=18289
IDLE_COUNT=${IDLE_COUNT:-1000}
RUNS=${RUNS:-5}

for tool in nginx wrk curl; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -x "$BIN/http_bench_server" ] && [ -x "$BIN/http_idle_bench" ] || {
    echo "build http_bench_server and http_idle_bench in $BUILD first" >&2; exit 1; }

WORK=$(mktemp -d /tmp/mavora-http-bench-XXXXXX)
ROOT="$WORK/root"
mkdir -p "$ROOT" "$WORK/nginx"
OURS_PID=
cleanup() {
    [ -n "$OURS_PID" ] && kill "$OURS_PID" 2>/dev/null && wait "$OURS_PID" 2>/dev/null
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
for _ in $(seq 100); do
    grep -q ready "$WORK/ours.out" 2>/dev/null && [ -f "$WORK/nginx/nginx.pid" ] && break
    sleep 0.1
done
NGINX_PIDS=$(pgrep -d, -P "$(cat "$WORK/nginx/nginx.pid")")",$(cat "$WORK/nginx/nginx.pid")"

# Warm the page cache for both.
cat "$ROOT/big.mp4" "$ROOT/small.mp4" >/dev/null

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

throughput() { # port -> median MB/s of a 200 MB download
    for _ in $(seq "$RUNS"); do
        curl -s -o /dev/null -w '%{speed_download}\n' "http://127.0.0.1:$1/big.mp4"
    done | median | awk '{ printf "%.0f", $1 / 1000000 }'
}

echo "== single connection, 200 MB file, curl (median of $RUNS, MB/s)"
OURS_MBS=$(throughput $OURS_PORT)
NGINX_MBS=$(throughput $NGINX_PORT)
echo "ours  $OURS_MBS MB/s"
echo "nginx $NGINX_MBS MB/s"
echo "ratio $(awk "BEGIN { printf \"%.2f\", $OURS_MBS / $NGINX_MBS }")"

rps() { # wrk output -> requests/s
    awk '/Requests\/sec/ { print $2 }'
}
echo "== wrk -t2 -c16 -d10s, 1 MB file"
wrk -t2 -c16 -d10s "http://127.0.0.1:$OURS_PORT/small.mp4" >"$WORK/wrk-ours.txt"
wrk -t2 -c16 -d10s "http://127.0.0.1:$NGINX_PORT/small.mp4" >"$WORK/wrk-nginx.txt"
wrk -t2 -c16 -d10s -H 'Connection: close' "http://127.0.0.1:$NGINX_PORT/small.mp4" >"$WORK/wrk-nginx-close.txt"
echo "-- ours (one request per connection; wrk's next request on it ends it)"; cat "$WORK/wrk-ours.txt"
echo "-- nginx, keep-alive"; cat "$WORK/wrk-nginx.txt"
echo "-- nginx, Connection: close (one request per connection, like ours)"; cat "$WORK/wrk-nginx-close.txt"
OURS_RPS=$(rps <"$WORK/wrk-ours.txt")
NGINX_RPS=$(rps <"$WORK/wrk-nginx.txt")
NGINX_CLOSE_RPS=$(rps <"$WORK/wrk-nginx-close.txt")
echo "requests/s: ours $OURS_RPS, nginx keep-alive $NGINX_RPS, nginx close $NGINX_CLOSE_RPS"
echo "ratio vs keep-alive $(awk "BEGIN { printf \"%.2f\", $OURS_RPS / $NGINX_RPS }")," \
     "vs close $(awk "BEGIN { printf \"%.2f\", $OURS_RPS / $NGINX_CLOSE_RPS }")"

echo "== $IDLE_COUNT idle connections (no request sent), then a fresh GET of the 1 MB file"
echo "-- ours"
"$BIN/http_idle_bench" $OURS_PORT "$IDLE_COUNT" /small.mp4 "$OURS_PID"
echo "-- nginx"
"$BIN/http_idle_bench" $NGINX_PORT "$IDLE_COUNT" /small.mp4 "$NGINX_PIDS"
