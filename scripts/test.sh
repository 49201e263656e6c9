#!/usr/bin/env bash
# Installs what is missing, runs the mechanical checks (check_style.sh: formatting, include
# direction, names, repeats), then builds and runs every test twice: in an optimised build and in
# an AddressSanitizer + UndefinedBehaviorSanitizer build; then runs every fuzz target for 30
# seconds, side by side, in a clang build of its own.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup.sh"
echo "== npm packages (the glTF validator the asset tests run)"
(cd "$top/tools/gltf-validator" && npm ci --no-audit --no-fund --loglevel=error)
echo "== npm packages (the peers the attribute benchmark's smoke test runs: gltfpack, meshoptimizer)"
(cd "$top/bench/peers" && npm ci --no-audit --no-fund --loglevel=error)
# The page's three.js and the browser tests' puppeteer-core, exactly as the lock file has them;
# again only when the lock file changed since the last install.
if ! cmp -s "$top/package-lock.json" "$top/node_modules/.meshlod-installed-lock" 2>/dev/null; then
    echo "== npm ci"
    (cd "$top" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$top/package-lock.json" "$top/node_modules/.meshlod-installed-lock"
fi
echo "== style checks"
"$top/scripts/check_style.sh"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
for kind in release asan; do
    echo "== $kind build"
    "$top/scripts/build.sh" "$kind"
    echo "== $kind tests"
    ctest --test-dir "$top/build/$kind" --output-on-failure -j "$(nproc)" --timeout 600
done
echo "== fuzz targets"
"$top/scripts/fuzz.sh" 30
