#!/usr/bin/env bash
# Installs what is missing, builds meshlod and runs it: run.sh [meshFile [faces]]
# Without arguments it opens the bundled bunny.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup.sh"
"$top/scripts/build.sh" release meshlod
if [ $# -eq 0 ]; then
    set -- "$top/data/bunny.m"
fi
exec "$top/build/release/meshlod" "$@"
