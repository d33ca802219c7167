#!/usr/bin/env bash
# Builds the collection JSON decoder and index parser fuzzers with clang
# (libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) in their own
# build folder and runs each for a fixed number of iterations over its seed
# corpus.
# Usage: tests/fuzz/run_collection_fuzzers.sh [runs]   (default 20000)
# Environment: FUZZ_BUILD_DIR (default build-fields-fuzz), CLANG_VERSION
# (default 16). Exits 77 (skipped) when the needed clang is not installed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-20000}
version=${CLANG_VERSION:-16}
build=${FUZZ_BUILD_DIR:-$repo/build-fields-fuzz}

cc=$(command -v "clang-$version" || true)
cxx=$(command -v "clang++-$version" || true)
if [[ -z $cc || -z $cxx ]]; then
  echo "clang-$version is not installed (apt-get install clang-$version libclang-rt-$version-dev): skipping" >&2
  exit 77
fi

# The standard library's <expected> asks for the C++20 concepts level that
# this clang implements but does not announce yet.
flags="-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L"
flags+=" -fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -fno-sanitize-recover=undefined"

export CCACHE_BASEDIR=$repo CCACHE_NOHASHDIR=true
if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DORVELL_FUZZ=ON -DORVELL_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi
cmake --build "$build" --target orvell_collection_fuzzer orvell_index_fuzzer -- -j2

for target in collection index; do
  corpus=$(mktemp -d)
  cp "$repo"/tests/fuzz/corpus/$target/* "$corpus"/
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/bin/orvell_${target}_fuzzer" -runs="$runs" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus" || { rm -rf "$corpus"; exit 1; }
  rm -rf "$corpus"
done
