#!/usr/bin/env bash
# Share of import and export in a meshlod-cli simplify of a large OBJ to 1 %: the bundled bunny
# subdivided four times (940,544 faces) is written as OBJ to a temporary directory, simplified,
# and the phases of the run's report are printed. Needs build/release/meshlod-cli and python3.
#   bench/cli_share.sh [levels]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
levels="${1:-4}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$top/bench/subdivide_to_obj.py" "$top/data/bunny.m" "$levels" "$work/big.obj"
"$top/build/release/meshlod-cli" -q simplify "$work/big.obj" -o "$work/small.obj" --ratio 0.01 \
    --report "$work/report.json"
python3 - "$work/report.json" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
seconds = report["seconds"]
total = sum(seconds.values())
print("faces %d -> %d" % (report["faces"]["input"], report["faces"]["output"]))
for phase, value in seconds.items():
    print("%-8s %7.2f s  %5.1f %%" % (phase, value, 100 * value / total))
print("import + export: %.1f %% of %.2f s" % (100 * (seconds["read"] + seconds["write"]) / total, total))
PY
