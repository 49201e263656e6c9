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
"$build/meshlod-cli" -q simplify in.m -o coarse.m --ratio 0.01 --pm in.pm --stream in.mlds
"$build/meshlod-cli" -q convert in.m in.ply
stream=$(stat -c %s in.mlds)
ply=$(stat -c %s in.ply)
pm=$(stat -c %s in.pm)
awk -v s="$stream" -v p="$ply" -v t="$pm" 'BEGIN {
    printf "sizes                  stream %d bytes, %.1f %% of the binary PLY (%d), %.1f %% of the text .pm (%d)\n",
        s, 100 * s / p, p, 100 * s / t, t }'
node "$top/bench/web_bench.mjs" "$build/meshlod-cli" in.mlds "$throttle"
