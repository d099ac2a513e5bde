#!/usr/bin/env bash
# Throughput of the naming service: GET /v1/trans (a Chinese phrase with copy history, signed-in
# user) against GET /healthz, both with wrk in the same run.
# Usage: bench/service_bench.sh [path/to/vantrel-service]   (default build/bench/service/vantrel-service)
# Goal: /v1/trans at least 0.5x the requests per second of /healthz, p99 under 25 ms.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
service=${1:-$root/build/bench/service/vantrel-service}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-16}
threads=${WRK_THREADS:-2}
[ -x "$service" ] || { echo "no vantrel-service at $service (build it, or pass its path)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

data=$(mktemp -d)
log=$(mktemp)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$data" "$log"
}
trap cleanup EXIT

"$service" --listen 127.0.0.1:0 --data "$data" >"$log" 2>&1 &
pid=$!
port=""
for _ in $(seq 1 300); do
  port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$log")
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "the service did not start" >&2; exit 1; }
base="http://127.0.0.1:$port"

# The request signature: MD5 of the text and the characters at len-1, len-3, ..., len-9.
sign() {
  local t=$1 n=${#1} ex="" k
  for k in 1 3 5 7 9; do ex+=${t:n-k:1}; done
  printf '%s' "$t$ex" | md5sum | cut -d' ' -f1
}

uuid="6f1c0d2e-1d3e-11ef-9a2b-5f1c2d3e4f50"
mobile="13912345678"
ts=$(date +%s)
curl -fsS -H 'Content-Type: application/json' "$base//api/v1/auth/sms_code" \
  -d "{\"area_code\":\"86\",\"mobile\":\"$mobile\",\"uuid\":\"$uuid\",\"time_stamp\":$ts,\"sign\":\"$(sign "86$mobile$uuid$ts")\"}" >/dev/null
code=$(sed -n 's/.*"code":"\([0-9]*\)".*/\1/p' "$data/sms_outbox.jsonl" | tail -n1)
token=$(curl -fsS -H 'Content-Type: application/json' "$base//api/v1/auth/login" \
  -d "{\"area_code\":\"86\",\"mobile\":\"$mobile\",\"sms_code\":\"$code\",\"uuid\":\"$uuid\",\"time_stamp\":$ts,\"sign\":\"$(sign "86$mobile$code$uuid$ts")\"}" |
  sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
[ -n "$token" ] || { echo "sign-in failed" >&2; exit 1; }

# 订单编号, with two copied names so the history part of the answer is not empty.
phrase="%E8%AE%A2%E5%8D%95%E7%BC%96%E5%8F%B7"
trans="$base//api/v1/trans?phrase=$phrase"
ids=$(curl -fsS -H "Authorization: $token" "$trans" | grep -o '"id":"[0-9]*"' | head -n2 | grep -o '[0-9]*')
for id in $ids $ids; do
  curl -fsS -H "Authorization: $token" -H 'Content-Type: application/json' \
    "$base//api/v1/trans/copy" -d "{\"id\":\"$id\"}" >/dev/null
done

run() { # url [header] -> "rps p99_ms"
  local out
  if [ -n "${2:-}" ]; then
    out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency -H "$2" "$1")
  else
    out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "$1")
  fi
  local rps p99 errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' <<<"$out")
  errors=$(awk '/Non-2xx|Socket errors/ {print}' <<<"$out")
  [ -z "$errors" ] || echo "  wrk reported: $errors" >&2
  echo "$rps $p99"
}

echo "vantrel-service throughput ($connections connections, $threads wrk threads, $duration each)"
read -r health_rps health_p99 < <(run "$base/healthz")
read -r trans_rps trans_p99 < <(run "$trans" "Authorization: $token")
printf '  %-34s %10s req/s   p99 %7s ms\n' "GET /healthz" "$health_rps" "$health_p99"
printf '  %-34s %10s req/s   p99 %7s ms\n' "GET /v1/trans (订单编号, history)" "$trans_rps" "$trans_p99"
awk -v t="$trans_rps" -v h="$health_rps" -v p="$trans_p99" 'BEGIN {
  r = t / h
  printf "  ratio trans/healthz: %.2f (goal >= 0.50: %s); trans p99 %.2f ms (goal < 25: %s)\n",
         r, (r >= 0.5 ? "met" : "missed"), p, (p < 25 ? "met" : "missed")
}'
