#!/usr/bin/env bash
# Runs the README's quickstart commands against a fresh server on a free
# port: the block under "## Quickstart", with KL and ORVELL pointed at that
# server and its data directory. Fails when a command fails or the final
# record is not the updated one.
# Usage: quickstart_test.sh REPO BIN_DIR
set -euo pipefail
repo=$1
bin=$2
work=$(mktemp -d)
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

awk '/^## Quickstart/{inside=1} inside && /^```sh/{block=1; next} block && /^```/{exit} block' "$repo/README.md" \
  >"$work/quickstart.sh"
grep -q '^KL=' "$work/quickstart.sh" || { echo "no quickstart block in README.md" >&2; exit 1; }

"$bin/orvell-backend" --dir "$work/kl_data" serve --http 127.0.0.1:0 >"$work/server.out" 2>&1 &
server=$!
port=
for _ in $(seq 200); do
  port=$(grep -oE '127\.0\.0\.1:[0-9]+' "$work/server.out" | head -1 | cut -d: -f2 || true)
  [[ -n $port ]] && break
  sleep 0.05
done
[[ -n $port ]] || { cat "$work/server.out" >&2; exit 1; }

# The block's own KL and ORVELL lines are replaced by this server's.
sed -i -e "s|^KL=.*|KL=http://127.0.0.1:$port|" \
  -e "s|^ORVELL=.*|ORVELL=\"$bin/orvell-backend --dir $work/kl_data\"|" "$work/quickstart.sh"
output=$(cd "$repo" && bash -euo pipefail "$work/quickstart.sh")
echo "$output"
grep -q '"totalItems":1' <<<"$output" || { echo "the filtered list did not find the record" >&2; exit 1; }
tail -1 <<<"$output" | grep -q '"done":true' || { echo "the update did not answer the changed record" >&2; exit 1; }
