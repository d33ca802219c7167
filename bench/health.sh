#!/usr/bin/env bash
# The health route of the real orvell-backend against nginx serving the same
# bytes, each on the same cores (target: at least 70% of nginx's requests
# per second), with wrk -t1 -c32 on other cores.
# Usage: bench/health.sh [duration-seconds]   (default 10)
# Environment: BUILD_DIR (default build); SERVER_CPUS and LOAD_CPUS (taskset
# lists; defaults 2,3 and 6,7 on more than 4 cores, unpinned otherwise).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-10}
build=${BUILD_DIR:-$repo/build}

source "$repo/bench/lib.sh"
ensure_wrk
ensure_nginx
build_targets "$build" "$repo" orvell-backend orvell_kelpline

if (($(nproc) > 4)); then
  SERVER_CPUS=${SERVER_CPUS:-2,3} LOAD_CPUS=${LOAD_CPUS:-6,7}
fi
server_pin=() load_pin=()
[[ -n ${SERVER_CPUS:-} ]] && server_pin=(taskset -c "$SERVER_CPUS")
[[ -n ${LOAD_CPUS:-} ]] && load_pin=(taskset -c "$LOAD_CPUS")

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

rps() { # url -> "req/s p99"
  "${load_pin[@]}" wrk -t1 -c32 -d2s "$1" >/dev/null
  local out
  out=$("${load_pin[@]}" wrk -t1 -c32 -d"${duration}s" --latency "$1")
  echo "$(awk '/Requests\/sec/{print $2}' <<<"$out") $(awk '$1=="99%"{print $2}' <<<"$out")"
}

start_logged "$work/server.out" "${server_pin[@]}" "$build/bin/orvell-backend" --dir "$work/data" serve --http 127.0.0.1:0
pids+=("$server_pid")
[[ -n $port ]] || { cat "$work/server.out"; exit 1; }
url="http://127.0.0.1:$port/api/health"
for _ in $(seq 100); do curl -fsS "$url" >"$work/health.json" 2>/dev/null && break; sleep 0.05; done
read -r ours ours_p99 < <(rps "$url")

nginx_port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
write_nginx_conf "$work/nginx.conf" "$work/nginx" 2 "$nginx_port" \
  "location = /api/health { default_type application/json; alias $work/health.json; }" "keepalive_requests 1000000;"
"${server_pin[@]}" "$nginx_bin" -c "$work/nginx.conf" &
pids+=($!)
for _ in $(seq 100); do curl -fsS "http://127.0.0.1:$nginx_port/api/health" >/dev/null 2>&1 && break; sleep 0.05; done
read -r theirs theirs_p99 < <(rps "http://127.0.0.1:$nginx_port/api/health")

printf '%-14s %12s %10s\n' server req/s p99 orvell "$ours" "$ours_p99" nginx "$theirs" "$theirs_p99"
echo "ratio: $(python3 -c "print(f'{$ours / $theirs:.2f}')") (target 0.70; $(wc -c <"$work/health.json") bytes)"
