#!/usr/bin/env bash
# Installs what is missing, builds, and runs orvell-backend with the given
# arguments; without arguments it starts the server on 127.0.0.1:8090 with
# the default data directory (build/bin/kl_data).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
"$repo/scripts/install-deps.sh"
"$repo/scripts/build.sh" orvell-backend orvell_kelpline >/dev/null
(($#)) || set -- serve
exec "$repo/build/bin/orvell-backend" "$@"
