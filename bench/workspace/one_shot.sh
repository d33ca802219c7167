#!/usr/bin/env bash
# Times the one-shot workspace commands against cat and stat of the same small
# file, and prints how many times slower ours are. Target: within 1.5x of cat.
# Usage: bench/workspace/one_shot.sh [build-dir]   (default: build)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$repo/build}/bin
command -v hyperfine >/dev/null || { echo "hyperfine is missing (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ws/src"
printf 'hello, workspace\n' >"$work/ws/src/small.txt"

hyperfine -N --warmup 50 --runs "${RUNS:-500}" --export-json "$work/result.json" \
  "$bin/orvell-backend workspace-file read $work/ws src/small.txt" \
  "cat $work/ws/src/small.txt" \
  "$bin/orvell-backend workspace-file stat $work/ws src/small.txt" \
  "stat $work/ws/src/small.txt" \
  "$bin/orvell-workspace workspace-file read $work/ws src/small.txt" >/dev/null 2>&1

python3 - "$work/result.json" <<'PY' 2>/dev/null || jq -r '.results[] | "\(.command): \(.mean*1000) ms"' "$work/result.json"
import json, sys
r = {x["command"].split()[0].rsplit("/", 1)[-1] + " " + " ".join(x["command"].split()[1:3]): x for x in json.load(open(sys.argv[1]))["results"]}
def ms(x): return x["mean"] * 1000
rows = list(r.items())
for name, x in rows:
    print(f"{name:45s} {ms(x):7.2f} ms ± {x['stddev']*1000:.2f}")
read, cat, stat_ours, stat = (rows[i][1] for i in range(4))
print(f"read / cat:  {ms(read)/ms(cat):.2f}x (target <= 1.5x)")
print(f"stat / stat: {ms(stat_ours)/ms(stat):.2f}x")
PY
