#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in their own build folder and runs each for a
# fixed number of iterations over its seed corpus in tests/fuzz/corpus/NAME.
# Usage: tests/fuzz/run_fuzzers.sh [runs] [name...]   (default 20000 runs, every target)
# Names: request, collection, index, filter, resolver.
# Environment: FUZZ_BUILD_DIR (default build-fuzz), CLANG_VERSION (default 16).
# Exits 77 (skipped) when the needed clang is not installed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-20000}
shift || true
names=("$@")
((${#names[@]})) || names=(request collection index filter resolver)
version=${CLANG_VERSION:-16}
build=${FUZZ_BUILD_DIR:-$repo/build-fuzz}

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
targets=()
for name in "${names[@]}"; do targets+=("orvell_${name}_fuzzer"); done
cmake --build "$build" --target "${targets[@]}" -- -j2

for name in "${names[@]}"; do
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
  cp "$repo"/tests/fuzz/corpus/"$name"/* "$corpus"/
  echo "== $name: $runs runs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/bin/orvell_${name}_fuzzer" -runs="$runs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -error_exitcode=1 "$corpus" 2>&1 | tail -n 12
  rm -rf "$corpus"
done
