#!/usr/bin/env bash
# Builds the Python package and times a folder of meshes on a local Dask cluster, 4 workers
# against 1 (bench/dask_folder.py; its options pass through, e.g. --meshes 50).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/build.sh" release meshlod_python >/dev/null
PYTHONPATH="$top/build/release/python" exec /usr/bin/python3 "$top/bench/dask_folder.py" "$@"
