#!/usr/bin/env bash
# Soak benchmark: seeds a collection "posts" with 2,000 records, then runs
# mixed reads and writes against the real backend (lists sorted and
# filtered, views, creates, updates) for DURATION seconds at CONNECTIONS
# connections, printing the server's resident memory every 5 seconds.
# Usage: bench/soak.sh [duration-seconds]   (default 60)
# Environment: BUILD_DIR (default build), CONNECTIONS (default 64), THREADS (default 4).
# Targets: no errors (socket errors and non-2xx answers); memory flat after
# the warm-up (the last sample of anonymous memory less than 20% above the
# one at 10 s).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-60}
connections=${CONNECTIONS:-64}
threads=${THREADS:-4}
build=${BUILD_DIR:-$repo/build}

source "$repo/bench/lib.sh"
ensure_wrk

build_targets "$build" "$repo" orvell-backend orvell_kelpline orvell-seed

work=$(mktemp -d)
server_pid=
sampler_pid=
cleanup() {
  [[ -n $sampler_pid ]] && kill "$sampler_pid" 2>/dev/null || true
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/seed.json" <<'JSON'
{"collections": [{"name": "posts", "type": "base", "listRule": "", "viewRule": "", "createRule": "",
  "updateRule": "",
  "fields": [{"name": "title", "type": "text"}, {"name": "body", "type": "text"},
             {"name": "views", "type": "number"},
             {"name": "created", "type": "autodate", "onCreate": true}],
  "indexes": ["CREATE INDEX idx_posts_created ON posts (created)"]}]}
JSON
"$build/bin/orvell-seed" "$work/data" "$work/seed.json"
# Rows with known ids ("post" and 11 digits), so that views and updates hit.
python3 - "$work/data/data.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executemany("INSERT INTO posts (id, title, body, views, created) VALUES (?, ?, ?, ?, ?)",
               [("post%011d" % n, "post %d lorem" % n, "lorem ipsum dolor sit amet", n % 1000,
                 "2026-01-01 00:00:00.000Z") for n in range(2000)])
db.commit()
PY

start_backend "$build" "$work/data" "$work/server.out"

# Per request, in turn: 40% lists (sorted, filtered), 30% views, 20% creates, 10% updates.
cat >"$work/mixed.lua" <<'LUA'
local counter = 0
local filter = "views%20%3E%20500%20%26%26%20title%20~%20'lorem'"
request = function()
  counter = counter + 1
  local pick = counter % 10
  local id = string.format("post%011d", math.random(0, 1999))
  if pick < 2 then
    return wrk.format("GET", "/api/collections/posts/records?sort=-created&perPage=20")
  elseif pick < 4 then
    return wrk.format("GET", "/api/collections/posts/records?filter=" .. filter .. "&perPage=20")
  elseif pick < 7 then
    return wrk.format("GET", "/api/collections/posts/records/" .. id)
  elseif pick < 9 then
    return wrk.format("POST", "/api/collections/posts/records", {["Content-Type"] = "application/json"},
      '{"title":"soak lorem","body":"lorem ipsum dolor sit amet","views":7}')
  else
    return wrk.format("PATCH", "/api/collections/posts/records/" .. id, {["Content-Type"] = "application/json"},
      '{"views":' .. math.random(0, 999) .. '}')
  end
end
LUA

echo "soak: ${duration}s, $connections connections, $threads client threads, port $port"
(
  for ((t = 5; t <= duration; t += 5)); do
    sleep 5
    read -r rss anon file < <(awk '/VmRSS/{r=$2} /RssAnon/{a=$2} /RssFile/{f=$2} END{print r, a, f}' \
      "/proc/$server_pid/status" 2>/dev/null || echo 0 0 0)
    echo "t=${t}s rss=$((rss / 1024)) MB anon=$((anon / 1024)) MB file=$((file / 1024)) MB" | tee -a "$work/rss"
  done
) &
sampler_pid=$!
out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency -s "$work/mixed.lua" "http://127.0.0.1:$port")
wait "$sampler_pid" 2>/dev/null || true
sampler_pid=

echo "$out" | grep -E 'Requests/sec|Latency|99%|requests in'
non2xx=$(awk '/Non-2xx/{print $4}' <<<"$out")
socket=$(awk -F'[ ,]+' '/Socket errors/{print $4 + $6 + $8 + $10}' <<<"$out")
errors=$(( ${non2xx:-0} + ${socket:-0} ))
peak=$(awk '/VmHWM/{print $2}' "/proc/$server_pid/status")
# Growth is judged on the anonymous memory (heap, stacks, page caches): the
# file-backed part is the database file read through the memory map, which
# grows with the rows the creates add.
warm=$(awk -F'[= ]' '/^t=10s/{print $7}' "$work/rss")
last=$(tail -1 "$work/rss" | awk -F'[= ]' '{print $7}')
growth=$(awk -v a="${warm:-0}" -v b="${last:-0}" 'BEGIN{printf "%.1f", (a > 0 ? 100 * (b - a) / a : 0)}')
size=$(du -sm "$work/data" | cut -f1)
echo "errors: $errors (non-2xx ${non2xx:-0}, socket ${socket:-0})"
echo "anonymous memory at 10 s: ${warm:-?} MB, at the end: ${last:-?} MB, growth ${growth}%;" \
  "peak RSS $((peak / 1024)) MB; data directory ${size} MB"
