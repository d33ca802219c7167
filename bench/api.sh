#!/usr/bin/env bash
# Record API benchmark: creates a collection "posts" (title, body of ~500 bytes,
# views, published, created) with 10,000 records through the API, then runs wrk against the
# real backend and against bench/api's reference server (raw SQLite C API
# over Beast, same queries, no rules or field handling) for:
#   list 30 sorted by -created; list filtered by views > 500 && title ~ 'lorem';
#   view by id; create. The lists skip the totals (skipTotal=1), since the
#   reference runs no count query.
# Usage: bench/api.sh [duration-seconds]   (default 10)
# Environment: BUILD_DIR (default build), CONNECTIONS (default 32), THREADS (default 1),
# ROUNDS (default 3).
# Targets: at least 60% of the reference on reads and 70% on create; p99 under
# 10 ms at 32 connections; RSS under 60 MB under that load.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-10}
connections=${CONNECTIONS:-32}
threads=${THREADS:-1}
rounds=${ROUNDS:-3}
build=${BUILD_DIR:-$repo/build}

source "$repo/bench/lib.sh"
ensure_wrk

build_targets "$build" "$repo" orvell-backend orvell_kelpline orvell-api-reference-server

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

body=$(python3 -c 'print(("lorem ipsum dolor sit amet " * 19)[:500])')

# The data is made through the public API, as a client would: a superuser
# from the superuser command, the collection through the collections API,
# the records through batch requests of 500, and the spread of the views
# through the SQL console. The server is then stopped, and the benchmark
# runs on a fresh start over that data directory (and a copy of it for the
# reference).
"$build/bin/orvell-backend" --dir "$work/data" superuser upsert bench@example.com bench-password-1 >/dev/null
start_backend "$build" "$work/data" "$work/setup.out"
setup_pid=$server_pid
pids+=($setup_pid)
api=http://127.0.0.1:$port/api
json=(-H 'Content-Type: application/json')
token=$(curl -fsS -X POST "$api/collections/_superusers/auth-with-password" "${json[@]}" \
  -d '{"identity":"bench@example.com","password":"bench-password-1"}' | python3 -c 'import json,sys;print(json.load(sys.stdin)["token"])')
auth=(-H "Authorization: $token")
curl -fsS -o /dev/null -X POST "$api/collections" "${auth[@]}" "${json[@]}" -d '{
  "name": "posts", "type": "base", "listRule": "", "viewRule": "", "createRule": "",
  "fields": [{"name": "title", "type": "text"}, {"name": "body", "type": "text"},
             {"name": "views", "type": "number"}, {"name": "published", "type": "bool"},
             {"name": "created", "type": "autodate", "onCreate": true},
             {"name": "updated", "type": "autodate", "onCreate": true, "onUpdate": true}],
  "indexes": ["CREATE INDEX idx_posts_created ON posts (created)"]}'
curl -fsS -o /dev/null -X PATCH "$api/settings" "${auth[@]}" "${json[@]}" \
  -d '{"batch": {"enabled": true, "maxRequests": 500, "timeout": 30}}'
for batch in $(seq 0 19); do
  python3 - "$batch" "$body" >"$work/batch.json" <<'PY'
import json, sys
first = int(sys.argv[1]) * 500
requests = [{"method": "POST", "url": "/api/collections/posts/records",
             "body": {"title": f"post {n} lorem", "body": sys.argv[2], "views": 0, "published": True}}
            for n in range(first, first + 500)]
print(json.dumps({"requests": requests}))
PY
  curl -fsS -o /dev/null -X POST "$api/batch" "${auth[@]}" "${json[@]}" --data-binary @"$work/batch.json"
done
# Spread the views so the filter keeps about half of the rows.
curl -fsS -o /dev/null -X POST "$api/sql" "${auth[@]}" "${json[@]}" \
  -d '{"query": "UPDATE posts SET views = abs(random()) % 1000"}'
id=$(curl -fsS "$api/collections/posts/records?perPage=1&skipTotal=1&fields=id" | python3 -c 'import json,sys;print(json.load(sys.stdin)["items"][0]["id"])')
kill "$setup_pid" && wait "$setup_pid" 2>/dev/null || true

start() { # name command... ; sets $port and $server_pid
  local name=$1
  shift
  start_logged "$work/$name.out" "$@"
  pids+=($server_pid)
}

cat >"$work/create.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"title":"new lorem","body":"$body","views":1,"published":true}'
LUA

run() { # url [script] -> "req/s p99 non-2xx"
  local out
  if [[ -n ${2:-} ]]; then
    out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency -s "$2" "$1")
  else
    out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$1")
  fi
  local rps p99 errors
  rps=$(awk '/Requests\/sec/{print $2}' <<<"$out")
  p99=$(awk '/ 99%/{print $2}' <<<"$out")
  errors=$(awk '/Non-2xx/{print $4}' <<<"$out")
  echo "$rps $p99 ${errors:-0}"
}

# Each scenario runs in alternating rounds against the reference and the
# backend: on a shared machine the load of other processes changes from
# second to second, so each round compares the two under the same
# conditions, and the median round is reported.
scenario() { # name path [script]
  local name=$1 path=$2 script=${3:-}
  : >"$work/rounds"
  for round in $(seq "$rounds"); do
    read -r ref_rps ref_p99 ref_errors < <(run "http://127.0.0.1:$reference_port$path" "$script")
    read -r our_rps our_p99 our_errors < <(run "http://127.0.0.1:$backend_port$path" "$script")
    # The backend stores its request logs a few seconds after the latest
    # request: let that finish before the reference's next round.
    sleep 4
    ratio=$(awk -v a="$our_rps" -v b="$ref_rps" 'BEGIN{printf "%.0f", (b > 0 ? 100 * a / b : 0)}')
    printf '%-14s %5s %12s %9s %12s %9s %6s%%  non-2xx %s/%s\n' "$name" "$round" "$ref_rps" "$ref_p99" \
      "$our_rps" "$our_p99" "$ratio" "$ref_errors" "$our_errors"
    echo "$ratio $our_p99 $our_rps $ref_rps" >>"$work/rounds"
  done
  sort -n "$work/rounds" | awk -v n="$name" '{a[NR]=$0} END{split(a[int((NR+1)/2)], m, " ");
    printf "%s %s %s %s %s\n", m[1], m[2], m[3], m[4], n}' >>"$work/medians"
}

cp -r "$work/data" "$work/reference"
start reference "$build/bin/orvell-api-reference-server" "$work/reference/data.db"
reference_port=$port
start backend "$build/bin/orvell-backend" --dir "$work/data" serve --http 127.0.0.1:0
backend_port=$port
backend_pid=$server_pid
# The start banner prints the address; wait until the routes answer.
for _ in $(seq 100); do curl -fsS "http://127.0.0.1:$backend_port/api/health" >/dev/null 2>&1 && break; sleep 0.05; done

filter=$(python3 -c "import urllib.parse;print(urllib.parse.quote(\"views > 500 && title ~ 'lorem'\"))")
: >"$work/medians"
printf '%-14s %5s %12s %9s %12s %9s %7s\n' scenario round reference p99 backend p99 ratio
scenario "list sorted" "/api/collections/posts/records?sort=-created&skipTotal=1"
scenario "list filtered" "/api/collections/posts/records?filter=$filter&sort=-created&skipTotal=1"
scenario "view" "/api/collections/posts/records/$id"
scenario "create" "/api/collections/posts/records" "$work/create.lua"
rss_kb=$(awk '/VmHWM/{print $2}' "/proc/$backend_pid/status")

echo
echo "median rounds (backend req/s, reference req/s, backend p99):"
while read -r ratio p99 ours ref name; do
  printf '%-16s %5s%% of the reference   %10s vs %10s   p99 %s\n' "$name" "$ratio" "$ours" "$ref" "$p99"
done <"$work/medians"
echo "backend peak RSS: $((rss_kb / 1024)) MB"
