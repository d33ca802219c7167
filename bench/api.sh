#!/usr/bin/env bash
# Record API benchmark: seeds a collection "posts" (title, body of ~500 bytes,
# views, published, created) with 10,000 records, then runs wrk against the
# real backend and against bench/api's reference server (raw SQLite C API
# over Beast, same queries, no rules or field handling) for:
#   list 30 sorted by -created; list filtered by views > 500 && title ~ 'lorem';
#   view by id; create. The lists skip the totals (skipTotal=1), since the
#   reference runs no count query.
# Usage: bench/api.sh [duration-seconds]   (default 10)
# Environment: BUILD_DIR (default build), CONNECTIONS (default 32), THREADS (default 1).
# Targets: at least 60% of the reference on reads and 70% on create; p99 under
# 10 ms at 32 connections; RSS under 60 MB under that load.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-10}
connections=${CONNECTIONS:-32}
threads=${THREADS:-1}
build=${BUILD_DIR:-$repo/build}

if ! command -v wrk >/dev/null; then
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends wrk >/dev/null
fi

export CCACHE_BASEDIR=$repo CCACHE_NOHASHDIR=true
[[ -f $build/build.ninja ]] || cmake -S "$repo" -B "$build" -G Ninja -DORVELL_BENCH=ON >/dev/null
cmake --build "$build" --target orvell-backend orvell_kelpline orvell-seed orvell-api-reference-server >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

body=$(python3 -c 'print(("lorem ipsum dolor sit amet " * 19)[:500])')
cat >"$work/seed.json" <<JSON
{"collections": [{"name": "posts", "type": "base", "listRule": "", "viewRule": "", "createRule": "",
  "fields": [{"name": "title", "type": "text"}, {"name": "body", "type": "text"},
             {"name": "views", "type": "number"}, {"name": "published", "type": "bool"},
             {"name": "created", "type": "autodate", "onCreate": true},
             {"name": "updated", "type": "autodate", "onCreate": true, "onUpdate": true}],
  "indexes": ["CREATE INDEX idx_posts_created ON posts (created)"]}],
 "generate": {"collection": "posts", "count": 10000,
  "data": {"title": "post {n} lorem", "body": "$body", "views": 0, "published": true}}}
JSON
"$build/bin/orvell-seed" "$work/data" "$work/seed.json"
# Spread the views so the filter keeps about half of the rows.
python3 - "$work/data/data.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("UPDATE posts SET views = abs(random()) % 1000")
db.commit()
PY
id=$(python3 -c "import sqlite3,sys; print(sqlite3.connect('$work/data/data.db').execute('select id from posts limit 1').fetchone()[0])")

start() { # name command... ; sets $port and $server_pid
  local name=$1
  shift
  "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    port=$(grep -oE '(listening on |127\.0\.0\.1:)[0-9]+' "$work/$name.out" 2>/dev/null | head -1 | grep -oE '[0-9]+$' || true)
    [[ -n $port ]] && break
    sleep 0.05
  done
  server_pid=$!
}

cat >"$work/create.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"title":"new lorem","body":"$body","views":1,"published":true}'
LUA

declare -A results
run() { # label url [script]
  local out
  if [[ -n ${3:-} ]]; then
    out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency -s "$3" "$2")
  else
    out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$2")
  fi
  local rps p99 errors
  rps=$(awk '/Requests\/sec/{print $2}' <<<"$out")
  p99=$(awk '/ 99%/{print $2}' <<<"$out")
  errors=$(awk '/Non-2xx/{print $4}' <<<"$out")
  results[$1]="$rps"
  printf '%-28s %10s req/s   p99 %8s   non-2xx %s\n' "$1" "$rps" "$p99" "${errors:-0}"
}

scenarios() { # prefix base
  local base=$2
  run "$1 list sorted" "$base/api/collections/posts/records?sort=-created&skipTotal=1"
  run "$1 list filtered" "$base/api/collections/posts/records?filter=$(python3 -c "import urllib.parse;print(urllib.parse.quote(\"views > 500 && title ~ 'lorem'\"))")&sort=-created&skipTotal=1"
  run "$1 view" "$base/api/collections/posts/records/$id"
  run "$1 create" "$base/api/collections/posts/records" "$work/create.lua"
}

cp -r "$work/data" "$work/reference"
start reference "$build/bin/orvell-api-reference-server" "$work/reference/data.db"
reference_pid=$server_pid
scenarios reference "http://127.0.0.1:$port"
kill "$reference_pid"

start backend "$build/bin/orvell-backend" --dir "$work/data" serve --http 127.0.0.1:0
backend_pid=$server_pid
# The start banner prints the address; wait until the routes answer.
for _ in $(seq 100); do curl -fsS "http://127.0.0.1:$port/api/health" >/dev/null 2>&1 && break; sleep 0.05; done
scenarios backend "http://127.0.0.1:$port"
rss_kb=$(awk '/VmHWM/{print $2}' "/proc/$backend_pid/status")

echo
for scenario in "list sorted" "list filtered" "view" "create"; do
  awk -v n="$scenario" -v ours="${results[backend $scenario]}" -v ref="${results[reference $scenario]}" \
    'BEGIN { printf "%-16s %5.0f%% of the reference\n", n, 100 * ours / ref }'
done
echo "backend peak RSS: $((rss_kb / 1024)) MB"
