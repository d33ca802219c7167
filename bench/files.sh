#!/usr/bin/env bash
# Record files benchmark:
#  1. the thumbnail of a 12-megapixel JPEG on one core (time and peak RSS);
#  2. download throughput of a 10 MB record file through the files API
#     against nginx serving the same file, both pinned to the same cores;
#  3. 32 concurrent uploads of 5 MB files and the server's RSS growth.
# Usage: bench/files.sh [duration-seconds]   (default 10)
# Environment: BUILD_DIR (default build), CORES (default 0-3), CONNECTIONS
# (default 16), ROUNDS (default 3).
# Targets: thumbnail under 150 ms with under 60 MB peak RSS; downloads at
# least 80% of nginx's throughput; RSS growth of the uploads no more than
# their in-flight buffers.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/lib.sh"
duration=${1:-10}
build=${BUILD_DIR:-$repo/build}
cores=${CORES:-0-3}
connections=${CONNECTIONS:-16}
rounds=${ROUNDS:-3}

ensure_wrk
missing=()
command -v vips >/dev/null || missing+=(libvips-tools)
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx-light)
if ((${#missing[@]})); then
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
build_targets "$build" "$repo" orvell-backend orvell-thumb-bench

work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# 1. Thumbnail of a 12-megapixel photo-like JPEG (noise compresses like a photo).
vips gaussnoise "$work/noise.v" 4000 3000 --mean 128 --sigma 40
vips cast "$work/noise.v" "$work/noise8.v" uchar
vips bandjoin "$work/noise8.v $work/noise8.v $work/noise8.v" "$work/rgb.v"
vips copy "$work/rgb.v" "$work/photo.jpg[Q=85]"
rm -f "$work"/*.v
echo "== thumbnail of a $(vipsheader "$work/photo.jpg" | awk '{print $2}') JPEG, $(($(stat -c %s "$work/photo.jpg") / 1024)) kB, one core"
taskset -c 0 "$build/bin/orvell-thumb-bench" "$work/photo.jpg" 100x100 10
taskset -c 0 "$build/bin/orvell-thumb-bench" "$work/photo.jpg" 800x0 5
echo "(targets: under 150 ms, peak RSS under 60 MB)"

# The backend with a superuser and a files collection.
data="$work/kl_data"
"$build/bin/orvell-backend" --dir "$data" superuser upsert bench@example.com bench-password >/dev/null
start_logged "$work/server.out" taskset -c "$cores" "$build/bin/orvell-backend" --dir "$data" serve --http 127.0.0.1:0
[[ -n $port ]] || { echo "the server did not start"; cat "$work/server.out"; exit 1; }
for _ in $(seq 100); do curl -fsS "http://127.0.0.1:$port/api/health" >/dev/null 2>&1 && break; sleep 0.05; done
api="http://127.0.0.1:$port/api"
token=$(curl -fsS -X POST "$api/collections/_superusers/auth-with-password" -H 'Content-Type: application/json' \
  -d '{"identity":"bench@example.com","password":"bench-password"}' | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
curl -fsS -X POST "$api/collections" -H "Authorization: $token" -H 'Content-Type: application/json' \
  -d '{"name":"bench","type":"base","listRule":"","viewRule":"","createRule":"","fields":[{"name":"file","type":"file","maxSelect":1,"maxSize":20000000}]}' >/dev/null

# 2. Downloads of a 10 MB file.
head -c 10485760 /dev/urandom >"$work/big.bin"
record=$(curl -fsS -X POST "$api/collections/bench/records" -F "file=@$work/big.bin")
id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["id"])' "$record")
name=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["file"])' "$record")
url="$api/files/bench/$id/$name"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
nginx_port=$(free_port)
ncores=$(taskset -c "$cores" nproc)
mkdir -p "$work/www"
cp "$work/big.bin" "$work/www/big.bin"
chmod 755 "$work"
write_nginx_conf "$work/nginx.conf" "$work/nginx" "$ncores" "$nginx_port" "root $work/www;" "sendfile off;"
taskset -c "$cores" "$nginx_bin" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -fsS -o /dev/null "http://127.0.0.1:$nginx_port/big.bin" 2>/dev/null && break; sleep 0.05; done
cmp -s <(curl -fsS "http://127.0.0.1:$nginx_port/big.bin") "$work/big.bin" || { echo "nginx does not serve the file"; exit 1; }
cmp -s <(curl -fsS "$url") "$work/big.bin" || { echo "the files API does not serve the file"; exit 1; }

run_wrk() {
  wrk -t2 -c"$connections" -d"${duration}s" "$1" >"$work/wrk.out"
  awk '/Transfer\/sec/{v=$2; if (v ~ /GB/) {sub("GB","",v); v*=1024} else if (v ~ /MB/) {sub("MB","",v)} else if (v ~ /KB/) {sub("KB","",v); v/=1024}; printf "%.0f", v}' "$work/wrk.out"
}
wrk -t1 -c2 -d1s "$url" >/dev/null
wrk -t1 -c2 -d1s "http://127.0.0.1:$nginx_port/big.bin" >/dev/null
echo "== download of a 10 MB file: cores $cores, $connections connections, ${duration}s, $rounds rounds (MB/s)"
printf '%-6s %10s %10s %7s\n' round orvell nginx ratio
: >"$work/rounds"
for round in $(seq "$rounds"); do
  ours=$(run_wrk "$url")
  theirs=$(run_wrk "http://127.0.0.1:$nginx_port/big.bin")
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN{printf "%.0f", (b > 0 ? 100 * a / b : 0)}')
  printf '%-6s %10s %10s %6s%%\n' "$round" "$ours" "$theirs" "$ratio"
  echo "$ratio" >>"$work/rounds"
done
echo "orvell/nginx (median round): $(sort -n "$work/rounds" | awk '{a[NR]=$0} END{print a[int((NR+1)/2)]}')% (target >= 80%)"

# 3. 32 concurrent uploads of 5 MB.
head -c 5242880 /dev/urandom >"$work/five.bin"
sleep 1
rss_before=$(awk '/VmRSS/{print $2}' "/proc/$server_pid/status")
hwm_before=$(awk '/VmHWM/{print $2}' "/proc/$server_pid/status")
for i in $(seq 32); do
  curl -fsS -o /dev/null -X POST "$api/collections/bench/records" -F "file=@$work/five.bin" &
done
wait_ok=0
for job in $(jobs -p); do [[ $job == "$nginx_pid" || $job == "$server_pid" ]] && continue; wait "$job" || wait_ok=1; done
rss_after=$(awk '/VmRSS/{print $2}' "/proc/$server_pid/status")
hwm_after=$(awk '/VmHWM/{print $2}' "/proc/$server_pid/status")
count=$(curl -fsS "$api/collections/bench/records?perPage=1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["totalItems"])')
echo "== 32 concurrent uploads of 5 MB: $((count - 1)) stored$( ((wait_ok)) && echo ', some failed')"
echo "RSS before $((rss_before / 1024)) MB, after $((rss_after / 1024)) MB; peak before $((hwm_before / 1024)) MB, during $((hwm_after / 1024)) MB"
echo "peak growth $(((hwm_after - hwm_before) / 1024)) MB (the uploads in flight: 32 x 5 MB = 160 MB)"
