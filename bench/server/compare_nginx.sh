#!/usr/bin/env bash
# GET /api/accounts (50 accounts) of quillkey-cloud beside a static nginx serving a file of the same
# size, in one run on this machine (loopback, 64 keep-alive connections, wrk), then the same GET while
# 20 clients flood wrong-password sign-ins (each an Argon2id verification).
#   bench/server/compare_nginx.sh [DURATION_SECONDS]
# Installs nginx-light from Debian when nginx is missing. QUILLKEY_BENCH_DIR: release build folder;
# QUILLKEY_CLOUD_BIN: a quillkey-cloud binary to measure instead of building one (to compare builds).
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${1:-20}

if ! command -v nginx >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nginx-light >/dev/null
  else
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nginx-light >/dev/null
  fi
fi
for tool in wrk curl nginx; do
  command -v "$tool" >/dev/null || { echo "compare_nginx.sh needs $tool" >&2; exit 1; }
done

dir=${QUILLKEY_BENCH_DIR:-build/bench}
if [ -n "${QUILLKEY_CLOUD_BIN:-}" ]; then
  :
elif [ "$dir" = build/bench ]; then
  cmake --preset bench >/dev/null
else
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLKEY_BUILD_TESTS=OFF -DQUILLKEY_BUILD_BENCH=OFF \
    -DQUILLKEY_BUILD_APP=OFF >/dev/null
fi
if [ -n "${QUILLKEY_CLOUD_BIN:-}" ]; then
  bin=$QUILLKEY_CLOUD_BIN
else
  cmake --build "$dir" --target quillkey-cloud >/dev/null
  bin=$dir/server/quillkey-cloud
fi

work=$(mktemp -d)
server_pid=""
nginx_pid=""
flood_pid=""
cleanup() {
  for pid in "$flood_pid" "$nginx_pid" "$server_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid"
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# --behind-tls-proxy only so the flood can come from many client addresses (X-Forwarded-For).
"$bin" serve --listen 127.0.0.1:0 --behind-tls-proxy --database "sqlite:$work/cloud.db" \
  --data-key-file "$work/data.key" --mail-outbox "$work/outbox" --no-request-log 2>"$work/log" &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q '"event":"listening"' "$work/log" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/.*"event":"listening".*"port":\([0-9]*\).*/\1/p' "$work/log")
base=http://127.0.0.1:$port
json() { curl -sf -H 'Content-Type: application/json' "$@"; }

json -d '{"email":"load@example.com","password":"load test password"}' "$base/api/auth/register" >/dev/null
code=$(sed -n 's/^  "code": "\([0-9]\{6\}\)",$/\1/p' "$work"/outbox/*.json)
token=$(json -d "{\"email\":\"load@example.com\",\"verification_code\":\"$code\",\"password\":\"load test password\"}" \
  "$base/api/auth/verify-email" | sed -n 's/.*"access_token":"\([^"]*\)".*/\1/p')
for i in $(seq 1 50); do
  json -H "Authorization: Bearer $token" -d "{\"id\":\"acct-$i\",\"name\":\"user$i@example.com\",\"issuer\":\"Issuer $i\",\"secret\":\"JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP\",\"algorithm\":\"SHA1\",\"digits\":6,\"period\":30}" \
    "$base/api/accounts" >/dev/null
done

# nginx serves the very answer as a static file.
mkdir -p "$work/www" "$work/nginx"
curl -sf -H "Authorization: Bearer $token" "$base/api/accounts" >"$work/www/accounts.json"
size=$(wc -c <"$work/www/accounts.json")
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  types { application/json json; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
for _ in $(seq 1 50); do
  curl -sf "http://127.0.0.1:$nginx_port/accounts.json" >/dev/null 2>&1 && break
  sleep 0.1
done

rps() { sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' "$1"; }
p99() { sed -n 's/^ *99% *\([0-9.]*[a-z]*\).*/\1/p' "$1"; }

echo "== $(nproc) cores (shared with whatever else runs); answer $size bytes; 64 keep-alive connections; ${duration}s each"
wrk -t2 -c64 -d"${duration}s" --latency "http://127.0.0.1:$nginx_port/accounts.json" >"$work/nginx.txt"
wrk -t2 -c64 -d"${duration}s" --latency -H "Authorization: Bearer $token" "$base/api/accounts" >"$work/ours.txt"
wrk -t1 -c20 -d"$((duration + 6))s" -s bench/server/login_flood.lua "$base" >"$work/flood.txt" &
flood_pid=$!
sleep 3
wrk -t2 -c64 -d"${duration}s" --latency -H "Authorization: Bearer $token" "$base/api/accounts" >"$work/flooded.txt"
wait "$flood_pid" || true
flood_pid=""

printf '%-44s %12s %10s\n' "run" "requests/s" "p99"
printf '%-44s %12s %10s\n' "nginx, static file of the same size" "$(rps "$work/nginx.txt")" "$(p99 "$work/nginx.txt")"
printf '%-44s %12s %10s\n' "quillkey-cloud GET /api/accounts" "$(rps "$work/ours.txt")" "$(p99 "$work/ours.txt")"
printf '%-44s %12s %10s\n' "… while 20 clients flood wrong passwords" "$(rps "$work/flooded.txt")" "$(p99 "$work/flooded.txt")"
printf '%-44s %12s\n' "the flood's own sign-ins (all refused)" "$(rps "$work/flood.txt")"
awk -v a="$(rps "$work/ours.txt")" -v b="$(rps "$work/nginx.txt")" 'BEGIN { printf "ours / nginx requests/s: %.2f\n", a / b }'
