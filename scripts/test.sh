#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh [--sanitize]   (--sanitize: ASan/UBSan build in build-sanitize/)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
"$repo/scripts/install-deps.sh"

build_dir=$repo/build
if [[ ${1:-} == --sanitize ]]; then
  build_dir=$repo/build-sanitize
  "$repo/scripts/build.sh" --sanitize
else
  "$repo/scripts/build.sh"
fi
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" --timeout 600
