# Shell helpers of the benchmark scripts (sourced, not run).

# Installs wrk when it is missing.
ensure_wrk() {
  command -v wrk >/dev/null && return
  local sudo=()
  ((EUID == 0)) || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends wrk >/dev/null
}

# build_targets BUILD_DIR REPO TARGET... : configures (once, with the
# benchmarks) and builds the targets.
build_targets() {
  local build=$1 repo=$2
  shift 2
  export CCACHE_BASEDIR=$repo CCACHE_NOHASHDIR=true
  [[ -f $build/build.ninja ]] || cmake -S "$repo" -B "$build" -G Ninja -DORVELL_BENCH=ON >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
}

# start_logged OUT COMMAND... : starts COMMAND in the background with its
# output in OUT and waits for the port it prints ("127.0.0.1:PORT" or
# "listening on PORT"); sets $port (empty when none came) and $server_pid.
start_logged() {
  local out=$1
  shift
  : >"$out"
  "$@" >"$out" 2>&1 &
  server_pid=$!
  port=
  for _ in $(seq 200); do
    port=$(grep -oE '(listening on |127\.0\.0\.1:)[0-9]+' "$out" 2>/dev/null | head -1 | grep -oE '[0-9]+$' || true)
    [[ -n $port ]] && break
    sleep 0.05
  done
}

# start_backend BUILD_DIR DATA_DIR OUT : orvell-backend serving DATA_DIR on a
# free port, once its routes answer; exits the script when it does not start.
start_backend() {
  start_logged "$3" "$1/bin/orvell-backend" --dir "$2" serve --http 127.0.0.1:0
  [[ -n $port ]] || { echo "the server did not start"; cat "$3"; exit 1; }
  for _ in $(seq 100); do curl -fsS "http://127.0.0.1:$port/api/health" >/dev/null 2>&1 && break; sleep 0.05; done
}

# ensure_nginx : installs nginx when missing and sets $nginx_bin.
ensure_nginx() {
  if ! command -v nginx >/dev/null && [[ ! -x /usr/sbin/nginx ]]; then
    local sudo=()
    ((EUID == 0)) || sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends nginx-light >/dev/null
  fi
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
}

# write_nginx_conf FILE STATE_DIR WORKERS PORT SERVER_BODY [HTTP_EXTRA] :
# a foreground nginx without access log, its state files under STATE_DIR,
# one server on 127.0.0.1:PORT with SERVER_BODY, HTTP_EXTRA in its http block.
write_nginx_conf() {
  local file=$1 state=$2 workers=$3 port=$4 body=$5 extra=${6:-}
  mkdir -p "$state"
  local user_line=""
  ((EUID == 0)) && user_line="user root;"
  cat >"$file" <<CONF
$user_line
worker_processes $workers;
daemon off;
pid $state/nginx.pid;
error_log $state/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  $extra
  client_body_temp_path $state;
  proxy_temp_path $state;
  fastcgi_temp_path $state;
  uwsgi_temp_path $state;
  scgi_temp_path $state;
  server { listen 127.0.0.1:$port; $body }
}
CONF
}
