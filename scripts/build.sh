#!/usr/bin/env bash
# Configures and builds one build tree: build.sh release|asan
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-release}"
case "$kind" in
    release) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
    asan) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESHLOD_SANITIZE=ON) ;;
    *) echo "usage: build.sh release|asan" >&2; exit 2 ;;
esac
dir="$top/build/$kind"
cmake -S "$top" -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
