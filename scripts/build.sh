#!/usr/bin/env bash
# Configures (once) and builds the project. Usage: scripts/build.sh [--sanitize] [ninja targets...]
# The build folder is build/ (build-sanitize/ with --sanitize).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

build_dir=$repo/build
cmake_args=()
if [[ ${1:-} == --sanitize ]]; then
  shift
  build_dir=$repo/build-sanitize
  cmake_args+=(-DORVELL_SANITIZE=ON -DORVELL_BENCH=OFF)
fi

# Let a fresh clone in another folder reuse the compiler cache of this one:
# paths below the repo are hashed relative to it, and the working folder is not hashed.
export CCACHE_BASEDIR=$repo
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

if [[ ! -f $build_dir/build.ninja ]]; then
  cmake -S "$repo" -B "$build_dir" -G Ninja "${cmake_args[@]}" >/dev/null
fi
cmake --build "$build_dir" -- "$@"
