#!/usr/bin/env bash
# Script hook benchmark: what a trivial onRecordViewRequest hook (it only
# calls e.next()) adds to a record view at 32 connections, with a fresh
# interpreter per run (orvell-backend's own setting) and with a pool of 8
# (KL_HOOKS_POOL_SIZE=8); targets: under 1 ms and under 0.1 ms added p50.
# Then the time from start to the first answered request with 20 hook files
# (target: 300 ms).
# Usage: bench/hooks.sh [duration-seconds]   (default 10)
# Environment: BUILD_DIR (default build), CONNECTIONS (default 32),
# SERVER_CPUS / LOAD_CPUS (taskset lists; default: unpinned).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-10}
connections=${CONNECTIONS:-32}
build=${BUILD_DIR:-$repo/build}

source "$repo/bench/lib.sh"
ensure_wrk
build_targets "$build" "$repo" orvell-backend orvell_kelpline

work=$(mktemp -d)
server_pid=
stop_server() {
  [[ -n $server_pid ]] && { kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true; }
  server_pid=
}
trap 'stop_server; rm -rf "$work"' EXIT

server_pin=() load_pin=()
[[ -n ${SERVER_CPUS:-} ]] && server_pin=(taskset -c "$SERVER_CPUS")
[[ -n ${LOAD_CPUS:-} ]] && load_pin=(taskset -c "$LOAD_CPUS")

mkdir -p "$work/nohooks" "$work/hooks" "$work/many"
echo 'onRecordViewRequest((e) => { e.next() })' >"$work/hooks/view.kl.js"
for n in $(seq 20); do
  printf 'routerAdd("GET", "/bench/%s", (e) => e.string(200, "ok"))\nonRecordViewRequest((e) => { e.next() }, "tag%s")\n' \
    "$n" "$n" >"$work/many/file$n.kl.js"
done

# Set-up through the API: a superuser, a public posts collection, one post.
"$build/bin/orvell-backend" --dir "$work/data" superuser upsert bench@example.com bench-password-1 >/dev/null
ORVELL_HOOKS_DIR=$work/nohooks start_backend "$build" "$work/data" "$work/server.out"
api=http://127.0.0.1:$port/api
json=(-H 'Content-Type: application/json')
token=$(curl -fsS -X POST "$api/collections/_superusers/auth-with-password" "${json[@]}" \
  -d '{"identity":"bench@example.com","password":"bench-password-1"}' | python3 -c 'import json,sys;print(json.load(sys.stdin)["token"])')
curl -fsS -o /dev/null -X POST "$api/collections" -H "Authorization: $token" "${json[@]}" -d '{
  "name": "posts", "type": "base", "listRule": "", "viewRule": "", "fields": [{"name": "title", "type": "text"}]}'
id=$(curl -fsS -X POST "$api/collections/posts/records" -H "Authorization: $token" "${json[@]}" -d '{"title":"hello"}' |
  python3 -c 'import json,sys;print(json.load(sys.stdin)["id"])')
stop_server

# measure LABEL HOOKS_DIR POOL: wrk against one view; prints p50, p99, req/s.
measure() {
  ORVELL_HOOKS_DIR=$2 KL_HOOKS_POOL_SIZE=$3 start_logged "$work/server.out" \
    "${server_pin[@]}" "$build/bin/orvell-backend" --dir "$work/data" serve --http 127.0.0.1:0
  local url="http://127.0.0.1:$port/api/collections/posts/records/$id"
  for _ in $(seq 100); do curl -fsS "$url" >/dev/null 2>&1 && break; sleep 0.05; done
  "${load_pin[@]}" wrk -t1 -c"$connections" -d2s "$url" >/dev/null
  local out
  out=$("${load_pin[@]}" wrk -t1 -c"$connections" -d"${duration}s" --latency "$url")
  stop_server
  grep -qE "^ +[1-9][0-9]* requests in" <<<"$out" || { echo "no answers: $out" >&2; cat "$work/server.out" >&2; exit 1; }
  if grep -q Non-2xx <<<"$out"; then echo "non-2xx answers: $out" >&2; exit 1; fi
  printf '%-28s %10s %10s %12s\n' "$1" "$(awk '$1=="50%"{print $2}' <<<"$out")" \
    "$(awk '$1=="99%"{print $2}' <<<"$out")" "$(awk '/Requests\/sec/{print $2}' <<<"$out")"
}

printf '%-28s %10s %10s %12s\n' setup p50 p99 req/s
measure "no hook" "$work/nohooks" 0
measure "hook, fresh interpreter" "$work/hooks" 0
measure "hook, pool of 8" "$work/hooks" 8

# Start to first answer with 20 hook files: the clock starts before the
# process and stops at the first answered request on a fixed port.
free_port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
start=$(date +%s%N)
ORVELL_HOOKS_DIR=$work/many "$build/bin/orvell-backend" --dir "$work/data" serve --http "127.0.0.1:$free_port" \
  >"$work/many.out" 2>&1 &
server_pid=$!
until curl -fsS -o /dev/null "http://127.0.0.1:$free_port/bench/20" 2>/dev/null; do sleep 0.002; done
echo "20 hook files, start to first answer: $((($(date +%s%N) - start) / 1000000)) ms"
