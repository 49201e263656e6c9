#!/usr/bin/env bash
# The stream's targets on an 832 K-face model made at run time (bumpy-800k): its size against
# the binary PLY and the text progressive mesh, and the page's timings in headless chromium
# (bench/web_bench.mjs). Needs build/release (scripts/build.sh release) and npm ci.
#   bench/web.sh [throttle bytes per second, default 12500000: 100 Mbit/s]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$top/build/release"
throttle="${1:-12500000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/bench/meshlod_scale" write bumpy-800k in.m >/dev/null
"$build/meshlod-cli" -q convert in.m in.ply
ply=$(stat -c %s in.ply)
# Both simplifiers: the default pipeline engine and the viewer's collapses.
for method in quality viewer; do
    "$build/meshlod-cli" -q simplify in.m -o coarse.m --ratio 0.01 --method "$method" \
        --pm "$method.pm" --stream "$method.mlds"
    stream=$(stat -c %s "$method.mlds")
    pm=$(stat -c %s "$method.pm")
    awk -v m="$method" -v s="$stream" -v p="$ply" -v t="$pm" 'BEGIN {
        printf "size (%-7s)         stream %d bytes, %.1f %% of the binary PLY (%d), %.1f %% of the text .pm (%d)\n",
            m, s, 100 * s / p, p, 100 * s / t, t }'
done
mv quality.mlds in.mlds
node "$top/bench/web_bench.mjs" "$build/meshlod-cli" in.mlds "$throttle"
