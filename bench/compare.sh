#!/usr/bin/env bash
# The side-by-side table of the records API: our server against the shared
# harness's peers (a hand-written fastify + better-sqlite3 server, nginx
# serving the same bytes, raw SQLite), each pinned to the same cores and told
# it has that many, wrk on other cores. Builds our server first.
# Usage: bench/compare.sh [target...]   (default: orvell fastify-sqlite nginx-static sqlite-raw)
# Environment: SERVER_CPUS and LOAD_CPUS (defaults 2,3 and 6,7 on more than 4
# cores, unpinned otherwise), HARNESS (default ../shared/bench beside the
# checkout), and the harness's own (DURATION, RUNS, WORKLOADS, INDEX_CREATED, ...).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
harness=${HARNESS:-$repo/../shared/bench}
[[ -x $harness/run.sh ]] || { echo "no harness at $harness (set HARNESS)" >&2; exit 1; }
source "$repo/bench/lib.sh"
build=${BUILD_DIR:-$repo/build}
build_targets "$build" "$repo" orvell-backend orvell_kelpline

if (($(nproc) > 4)); then
  export SERVER_CPUS=${SERVER_CPUS:-2,3} LOAD_CPUS=${LOAD_CPUS:-6,7}
fi
(($#)) || set -- orvell fastify-sqlite nginx-static sqlite-raw
ORVELL_BIN=$build/bin/orvell-backend exec "$harness/run.sh" "$@"
