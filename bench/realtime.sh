#!/usr/bin/env bash
# Realtime benchmark: orvell-backend on 2 cores holds CLIENTS SSE clients
# subscribed to one collection, half guests and half users under the list
# rule "owner = @request.auth.id"; a writer creates RATE records per second
# (alternately without owner, seen by every guest, and owned by a random
# user, seen by that user only). Run once without and once with STALLED
# readers among the guests.
# Usage: bench/realtime.sh [seconds]   (default 20)
# Environment: BUILD_DIR (default build), CLIENTS (default 20000), RATE
# (default 100), STALLED (default 1000), SERVER_CPUS (default 0,1),
# SOURCES (127.0.0.x source addresses, default 16).
# Targets: p99 create->arrival under 200 ms, RSS per idle client under
# 16 KB, no denied record received, stalled readers change the others' p99
# by at most 20%.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
clients=${CLIENTS:-20000}
rate=${RATE:-100}
stalled=${STALLED:-1000}
cpus=${SERVER_CPUS:-0,1}
sources=${SOURCES:-16}
build=${BUILD_DIR:-$repo/build}

# Every connection is a descriptor in both processes; where the hard limit
# is lower, CLIENTS must stay below it (each process also needs a few dozen
# descriptors of its own).
ulimit -n "$(( clients * 2 + 4096 ))" 2>/dev/null || ulimit -n "$(ulimit -Hn)"
if (( clients + 64 > $(ulimit -n) )); then
  echo "descriptor limit $(ulimit -n) too low for $clients clients; set CLIENTS lower" >&2
  exit 1
fi

export CCACHE_BASEDIR=$repo CCACHE_NOHASHDIR=true
if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$repo" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target orvell-backend orvell-realtime-load >/dev/null

work=$(mktemp -d)
server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

run() {  # run STALLED_COUNT
  local stalled_count=$1
  rm -rf "$work/kl_data"
  "$build/bin/orvell-backend" --dir "$work/kl_data" superuser upsert root@example.com root-password >/dev/null
  local port
  port=$(free_port)
  taskset -c "$cpus" "$build/bin/orvell-backend" --dir "$work/kl_data" serve --http "127.0.0.1:$port" \
    >"$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 200); do curl -fs "http://127.0.0.1:$port/api/health" >/dev/null 2>&1 && break; sleep 0.05; done
  local api="http://127.0.0.1:$port/api"
  local root
  root=$(curl -fsS -X POST "$api/collections/_superusers/auth-with-password" -H 'Content-Type: application/json' \
    -d '{"identity":"root@example.com","password":"root-password"}' | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
  curl -fsS -X POST "$api/collections" -H "Authorization: $root" -H 'Content-Type: application/json' -d '{
    "name":"items","type":"base","listRule":"owner = @request.auth.id","viewRule":"owner = @request.auth.id",
    "fields":[{"name":"owner","type":"text"},{"name":"sent","type":"number"}]}' >/dev/null
  curl -fsS -X POST "$api/collections/users/records" -H 'Content-Type: application/json' \
    -d '{"email":"u0@example.com","password":"user-password","passwordConfirm":"user-password"}' >/dev/null
  # The other users are copies of the first (same password hash) with their
  # own ids and token keys, and their tokens are signed here: hashing
  # thousands of passwords would take longer than the benchmark.
  python3 - "$work/kl_data/data.db" "$clients" "$work/clients.txt" <<'PY'
import base64, hashlib, hmac, json, secrets, sqlite3, sys, time
db, clients, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
con = sqlite3.connect(db, timeout=30)
row = con.execute("select id, options from _collections where name='users'").fetchone()
collection_id, secret = row[0], json.loads(row[1])["authToken"]["secret"]
base = con.execute("select password from users limit 1").fetchone()[0]
def b64(data): return base64.urlsafe_b64encode(data).rstrip(b"=").decode()
users = []
for i in range(1, clients // 2 + 1):
    uid = "u%014d" % i
    key = secrets.token_hex(25)
    con.execute("insert into users (id, email, password, tokenKey, created, updated) values (?,?,?,?,?,?)",
                (uid, "u%d@example.com" % i, base, key, "2027-01-01 00:00:00.000Z", "2027-01-01 00:00:00.000Z"))
    header = b64(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    payload = b64(json.dumps({"type": "auth", "id": uid, "collectionId": collection_id, "refreshable": True,
                              "exp": int(time.time()) + 86400}).encode())
    signature = b64(hmac.new((key + secret).encode(), (header + "." + payload).encode(), hashlib.sha256).digest())
    users.append(uid + " " + header + "." + payload + "." + signature)
con.commit()
with open(out, "w") as f:
    for i in range(clients):
        f.write(("-" if i % 2 == 0 else users[i // 2]) + "\n")
PY
  "$build/bin/orvell-realtime-load" "$port" "$server_pid" "$root" "$work/clients.txt" "$stalled_count" "$rate" \
    "$seconds" "$sources"
  kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

echo "== $clients clients, no stalled readers"
run 0
echo "== $clients clients, $stalled of the guests stalled"
run "$stalled"
