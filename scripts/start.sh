#!/usr/bin/env bash
# Installs what is missing, builds, and runs orvell-backend with the given arguments.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
"$repo/scripts/install-deps.sh"
"$repo/scripts/build.sh" orvell-backend >/dev/null
exec "$repo/build/bin/orvell-backend" "$@"
