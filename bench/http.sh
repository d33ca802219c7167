#!/usr/bin/env bash
# HTTP server benchmark: wrk against the health route of orvell-http-bench-server
# and against nginx serving a static JSON file of the same size, one after the
# other on this machine; then the server's idle memory.
# Usage: bench/http.sh [duration-seconds]   (default 10)
# Environment: BUILD_DIR (default build), CONNECTIONS (default 32), THREADS (default 2),
# ROUNDS (default 5).
# Targets: at least 70% of nginx's requests per second at 32 connections,
# p99 latency under 5 ms, idle RSS under 20 MB.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-10}
connections=${CONNECTIONS:-32}
threads=${THREADS:-2}
rounds=${ROUNDS:-5}
build=${BUILD_DIR:-$repo/build}
source "$repo/bench/lib.sh"

missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx-light)
if ((${#missing[@]})); then
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

export CCACHE_BASEDIR=$repo CCACHE_NOHASHDIR=true
if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$repo" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target orvell-http-bench-server >/dev/null

work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

# Our server.
"$build/bin/orvell-http-bench-server" >"$work/server.out" &
server_pid=$!
for _ in $(seq 100); do grep -q "listening on" "$work/server.out" 2>/dev/null && break; sleep 0.05; done
port=$(awk '/listening on/{print $3}' "$work/server.out")
url="http://127.0.0.1:$port/api/health"
curl -fsS "$url" >"$work/health.json"
sleep 1
idle_rss_kb=$(awk '/VmRSS/{print $2}' "/proc/$server_pid/status")

# nginx with the same body.
nginx_port=$(free_port)
write_nginx_conf "$work/nginx.conf" "$work/nginx" auto "$nginx_port" \
  "location = /api/health { default_type application/json; alias $work/health.json; }"
"$nginx_bin" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -fsS "http://127.0.0.1:$nginx_port/api/health" >/dev/null 2>&1 && break; sleep 0.05; done

run_wrk() {
  wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$1" >"$work/wrk.out"
  rps=$(awk '/Requests\/sec/{print $2}' "$work/wrk.out")
  p99=$(awk '$1=="99%"{print $2}' "$work/wrk.out")
  echo "$rps $p99"
}

# Warm both up, then measure them in turns: on a shared machine the load of
# other processes changes from second to second, so each round compares the
# two under the same conditions and the median round is reported.
wrk -t1 -c4 -d1s "$url" >/dev/null
wrk -t1 -c4 -d1s "http://127.0.0.1:$nginx_port/api/health" >/dev/null
echo "body: $(wc -c <"$work/health.json") bytes; wrk: $threads threads, $connections connections, ${duration}s, $rounds rounds"
printf '%-6s %12s %10s %12s %10s %7s\n' round orvell p99 nginx p99 ratio
: >"$work/rounds"
for round in $(seq "$rounds"); do
  read -r ours_rps ours_p99 < <(run_wrk "$url")
  read -r nginx_rps nginx_p99 < <(run_wrk "http://127.0.0.1:$nginx_port/api/health")
  ratio=$(awk -v a="$ours_rps" -v b="$nginx_rps" 'BEGIN{printf "%.0f", (b > 0 ? 100 * a / b : 0)}')
  printf '%-6s %12s %10s %12s %10s %6s%%\n' "$round" "$ours_rps" "$ours_p99" "$nginx_rps" "$nginx_p99" "$ratio"
  echo "$ratio $ours_p99" >>"$work/rounds"
done
read -r median_ratio median_p99 < <(sort -n "$work/rounds" | awk '{a[NR]=$0} END{print a[int((NR+1)/2)]}')
echo "orvell/nginx (median round): ${median_ratio}% (target >= 70%)"
echo "orvell p99 (median round): $median_p99 (target < 5ms)"
echo "orvell idle RSS: $((idle_rss_kb / 1024)) MB ($idle_rss_kb kB; target < 20 MB)"
