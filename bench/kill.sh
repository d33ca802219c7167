#!/usr/bin/env bash
# Crash test: a burst of creates from CLIENTS parallel clients against the
# real backend, SIGKILL of the server in the middle of it, a restart on the
# same data directory, then a check that every create answered 200 before
# the kill is stored (read back by id through the API).
# Usage: bench/kill.sh [seconds-before-the-kill]   (default 3)
# Environment: BUILD_DIR (default build), CLIENTS (default 32).
# Target: every acknowledged create is found after the restart.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
burst=${1:-3}
clients=${CLIENTS:-32}
build=${BUILD_DIR:-$repo/build}

source "$repo/bench/lib.sh"
build_targets "$build" "$repo" orvell-backend orvell_kelpline orvell-seed

work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill -9 "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/seed.json" <<'JSON'
{"collections": [{"name": "notes", "type": "base", "listRule": "", "viewRule": "", "createRule": "",
  "fields": [{"name": "text", "type": "text"}, {"name": "n", "type": "number"}]}]}
JSON
"$build/bin/orvell-seed" "$work/data" "$work/seed.json"

start_server() { start_backend "$build" "$work/data" "$work/server.out"; }

start_server
echo "kill test: $clients clients creating for ${burst}s, then SIGKILL (pid $server_pid, port $port)"
# The clients create records with their own ids and write the id of every
# create answered 200 to acked.txt; they stop when the server goes away.
python3 - "$port" "$clients" "$work/acked.txt" <<'PY' &
import http.client, json, sys, threading
port, clients, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
acked, lock = [], threading.Lock()
def client(c):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    n = 0
    while True:
        rid = "k%03d%011d" % (c, n)
        n += 1
        try:
            conn.request("POST", "/api/collections/notes/records",
                         json.dumps({"id": rid, "text": "kill test", "n": n}),
                         {"Content-Type": "application/json"})
            response = conn.getresponse()
            response.read()
        except Exception:
            return
        if response.status == 200:
            with lock:
                acked.append(rid)
threads = [threading.Thread(target=client, args=(c,)) for c in range(clients)]
for t in threads: t.start()
for t in threads: t.join()
open(out, "w").write("\n".join(acked) + "\n")
PY
clients_pid=$!
sleep "$burst"
kill -9 "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=
wait "$clients_pid"
acked=$(grep -c . "$work/acked.txt" || true)

start_server
# Every acknowledged id must read back.
python3 - "$port" "$work/acked.txt" <<'PY'
import http.client, sys, threading
port, path = int(sys.argv[1]), sys.argv[2]
ids = [line.strip() for line in open(path) if line.strip()]
missing, lock = [], threading.Lock()
def check(part):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    for rid in part:
        conn.request("GET", "/api/collections/notes/records/" + rid)
        response = conn.getresponse()
        response.read()
        if response.status != 200:
            with lock:
                missing.append(rid)
parts = [ids[i::8] for i in range(8)]
threads = [threading.Thread(target=check, args=(p,)) for p in parts]
for t in threads: t.start()
for t in threads: t.join()
print("acknowledged creates: %d, missing after the restart: %d" % (len(ids), len(missing)))
for rid in missing[:10]: print("missing", rid)
sys.exit(1 if missing else 0)
PY
stored=$(curl -fsS "http://127.0.0.1:$port/api/collections/notes/records?perPage=1" | python3 -c 'import json,sys;print(json.load(sys.stdin)["totalItems"])')
echo "rows stored: $stored (acknowledged: $acked; the rest were in flight at the kill)"
