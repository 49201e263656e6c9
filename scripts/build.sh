#!/usr/bin/env bash
# Configures and builds one build tree: build.sh release|asan [target...]
# Without targets it builds everything, tests and benchmarks included.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-release}"
targets=("${@:2}")
case "$kind" in
    release) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
    asan) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESHLOD_SANITIZE=ON) ;;
    *) echo "usage: build.sh release|asan" >&2; exit 2 ;;
esac
dir="$top/build/$kind"
cmake -S "$top" -B "$dir" "${flags[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
else
    cmake --build "$dir" -j "$(nproc)"
fi
