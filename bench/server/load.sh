#!/usr/bin/env bash
# Load figures of quillkey-cloud on this machine (loopback only, bounded in time):
#  1. GET /api/accounts with 50 accounts over 64 keep-alive connections (wrk, 30 s);
#  2. with 256 idle connections and 64 slow clients open, how long new clients wait.
# Builds the release service (bench preset), runs it on a temporary SQLite database, stops it.
#   bench/server/load.sh [DURATION_SECONDS]     (QUILLKEY_CLOUD_ARGS: extra options for serve)
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${1:-30}

for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "load.sh needs $tool (apt-get install $tool)" >&2; exit 1; }
done
# QUILLKEY_BENCH_DIR builds in another folder than the bench preset's (same settings).
dir=${QUILLKEY_BENCH_DIR:-build/bench}
if [ "$dir" = build/bench ]; then
  cmake --preset bench >/dev/null
else
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLKEY_BUILD_TESTS=OFF -DQUILLKEY_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$dir" --target quillkey-cloud cloud_slow_clients >/dev/null
bin=$dir/server/quillkey-cloud
probe=$dir/bench/server/cloud_slow_clients

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bin" serve --listen 127.0.0.1:0 --database "sqlite:$work/cloud.db" --data-key-file "$work/data.key" \
  --mail-outbox "$work/outbox" --no-request-log ${QUILLKEY_CLOUD_ARGS:-} 2>"$work/log" &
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
echo "== $(nproc) cores; GET /api/accounts (50 accounts, $(curl -sf -H "Authorization: Bearer $token" "$base/api/accounts" | wc -c) bytes), 64 keep-alive connections, ${duration}s"
wrk -t2 -c64 -d"${duration}s" --latency -H "Authorization: Bearer $token" "$base/api/accounts"

echo "== new clients beside 256 idle connections and 64 slow clients"
"$probe" "$port" "$token" 256 64 20
