#!/usr/bin/env bash
# Password login benchmark. A password login is bound by its bcrypt check:
# this measures logins per second at cost 10 with 32 connections against the
# bare bcrypt rate of the same machine on as many threads as the server has
# cores (target: within 10%), then record reads alone and while 32
# connections keep logging in (target: the reads keep at least half their
# throughput).
# Usage: bench/auth.sh [duration-seconds]   (default 10)
# Environment: BUILD_DIR (default build), CONNECTIONS (default 32), ROUNDS (default 3).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-10}
connections=${CONNECTIONS:-32}
rounds=${ROUNDS:-3}
build=${BUILD_DIR:-$repo/build}

source "$repo/bench/lib.sh"
ensure_wrk
build_targets "$build" "$repo" orvell-backend orvell_kelpline orvell-bcrypt-rate

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Set-up through the API: a superuser from the superuser command, a user
# (cost 10, the default of the password field) and 100 public posts.
"$build/bin/orvell-backend" --dir "$work/data" superuser upsert bench@example.com bench-password-1 >/dev/null
start_backend "$build" "$work/data" "$work/server.out"
pids+=($server_pid)
api=http://127.0.0.1:$port/api
json=(-H 'Content-Type: application/json')
token=$(curl -fsS -X POST "$api/collections/_superusers/auth-with-password" "${json[@]}" \
  -d '{"identity":"bench@example.com","password":"bench-password-1"}' | python3 -c 'import json,sys;print(json.load(sys.stdin)["token"])')
auth=(-H "Authorization: $token")
curl -fsS -o /dev/null -X POST "$api/collections/users/records" "${auth[@]}" "${json[@]}" \
  -d '{"email":"user@example.com","password":"user-password-1","passwordConfirm":"user-password-1"}'
curl -fsS -o /dev/null -X POST "$api/collections" "${auth[@]}" "${json[@]}" -d '{
  "name": "posts", "type": "base", "listRule": "", "viewRule": "",
  "fields": [{"name": "title", "type": "text"}, {"name": "views", "type": "number"}]}'
for n in $(seq 100); do
  curl -fsS -o /dev/null -X POST "$api/collections/posts/records" "${auth[@]}" "${json[@]}" \
    -d "{\"title\":\"post $n\",\"views\":$n}"
done
id=$(curl -fsS "$api/collections/posts/records?perPage=1&skipTotal=1&fields=id" | python3 -c 'import json,sys;print(json.load(sys.stdin)["items"][0]["id"])')

cat >"$work/login.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"identity":"user@example.com","password":"user-password-1"}'
LUA

wrk_rps() { # url [script] -> requests per second (non-2xx answers make it fail)
  local out
  if [[ -n ${2:-} ]]; then
    out=$(wrk -t2 -c"$connections" -d"${duration}s" -s "$2" "$1")
  else
    out=$(wrk -t2 -c"$connections" -d"${duration}s" "$1")
  fi
  if grep -q Non-2xx <<<"$out"; then echo "non-2xx answers: $out" >&2; exit 1; fi
  awk '/Requests\/sec/{print $2}' <<<"$out"
}

cores=$(nproc)
read_url="$api/collections/posts/records/$id"
login_url="$api/collections/users/auth-with-password"

# The machine is shared: each round measures the bare rate right before the
# logins, and the reads alone right before the reads under load, and the
# median round is reported.
: >"$work/rounds"
printf '%5s %12s %12s %7s %12s %12s %7s\n' round bcrypt/s logins/s ratio reads/s loaded/s ratio
for round in $(seq "$rounds"); do
  bare=$("$build/bin/orvell-bcrypt-rate" "$cores" "$duration" 10 | awk '{print $4}')
  logins=$(wrk_rps "$login_url" "$work/login.lua")
  reads=$(wrk_rps "$read_url")
  wrk_rps "$login_url" "$work/login.lua" >"$work/loaded_logins" &
  loader=$!
  sleep 1
  reads_loaded=$(wrk_rps "$read_url")
  wait "$loader"
  awk -v r="$round" -v b="$bare" -v l="$logins" -v a="$reads" -v x="$reads_loaded" 'BEGIN {
    printf "%5s %12.1f %12.1f %6.0f%% %12.1f %12.1f %6.0f%%\n", r, b, l, 100 * l / b, a, x, 100 * x / a
    printf "%f %f\n", 100 * l / b, 100 * x / a >> "'"$work/rounds"'"
  }'
done
login_ratio=$(awk '{print $1}' "$work/rounds" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}')
read_ratio=$(awk '{print $2}' "$work/rounds" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}')
awk -v l="$login_ratio" -v r="$read_ratio" 'BEGIN {
  printf "median: logins at %.0f%% of the bare bcrypt rate (target >= 90%%), reads under login load at %.0f%% (target >= 50%%)\n", l, r
  print (l >= 90 && r >= 50) ? "targets met" : "targets NOT met"
}'
