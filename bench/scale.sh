#!/usr/bin/env bash
# Builds the scale benchmark and prints its table, one process per case:
# scale.sh [case...]   (all cases by default; "build/release/bench/meshlod_scale list" names them)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/build.sh" release meshlod_scale >/dev/null
scale="$top/build/release/bench/meshlod_scale"
cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
    mapfile -t cases < <("$scale" list)
fi
"$scale" header
for name in "${cases[@]}"; do
    "$scale" "$name"
done
