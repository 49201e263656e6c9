#!/usr/bin/env bash
# bench/attributes.sh driven as a person runs it, on small generated models at one ratio: the
# table has a row per model and tool, the peers' rows carry figures, meshoptimizer (which
# simplifies both materials together) opens no edge, and a sheet of renders is written.
# Skips (status 77) when node or the peers' npm packages are missing.
#   attributes_smoke.sh BUILD_DIR
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
peers="$top/bench/peers/node_modules"
if ! command -v node >/dev/null || [ ! -d "$peers/gltfpack" ] || [ ! -d "$peers/meshoptimizer" ]; then
    echo "skipped: node or bench/peers/node_modules (npm ci in bench/peers) is missing"
    exit 77
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
MESHLOD_BUILD="$1" RATIOS=0.1 SAMPLES=5000 "$top/bench/attributes.sh" --out "$out" \
    textured-blob:3 materials-blob:3 >"$out/table.md"
cat "$out/table.md"
fail() { echo "FAILED: $*"; exit 1; }
for model in textured-blob:3 materials-blob:3; do
    for tool in ours gltfpack gltfpack-noq meshopt; do
        grep -q "^| $model | 0.1 | $tool | " "$out/table.md" || fail "no row for $model $tool"
    done
    for tool in gltfpack gltfpack-noq meshopt; do
        grep -E -q "^\| $model \| 0.1 \| $tool \| [0-9]+ \| [0-9.]+ \|" "$out/table.md" ||
            fail "no figures for $model $tool"
    done
    [ -s "$out/$model-0.1.png" ] || fail "no sheet for $model"
done
grep -E -q "^\| materials-blob:3 \| 0.1 \| meshopt \|( [^|]+ \|){8} 0 \|" "$out/table.md" ||
    fail "meshopt opened edges between the materials"
