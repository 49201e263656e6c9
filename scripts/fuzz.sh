#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs them side by side for a bounded
# time: fuzz.sh [seconds [target...]] (default 30 seconds, every target). New corpus inputs stay
# in build/fuzz/corpus/<target>; an input that fails is written to build/fuzz/findings/<target>/
# and the script fails. Keep such an input in tests/fuzz/regressions/<target>/ once it is fixed.
# The targets are the tests/fuzz/<target>_fuzz.cpp files; tests/fuzz/<target>.flags, where there
# is one, holds further libFuzzer flags for its target.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
targets=("${@:2}")
if [ ${#targets[@]} -eq 0 ]; then
    for source in "$top"/tests/fuzz/*_fuzz.cpp; do
        name="$(basename "$source")"
        targets+=("${name%_fuzz.cpp}")
    done
fi
dir="$top/build/fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESHLOD_FUZZ=ON \
    >/dev/null
cmake --build "$dir" -j 8 --target "${targets[@]/#/fuzz_}"

pids=()
for target in "${targets[@]}"; do
    mkdir -p "$dir/corpus/$target" "$dir/findings/$target" "$dir/logs"
    seeds=()
    for seed in "$top/tests/fuzz/corpus/$target" "$top/tests/fuzz/regressions/$target"; do
        [ -d "$seed" ] && seeds+=("$seed")
    done
    flags=()
    if [ -f "$top/tests/fuzz/$target.flags" ]; then
        read -r -a flags <"$top/tests/fuzz/$target.flags"
    fi
    "$dir/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$dir/findings/$target/" "${flags[@]}" \
        "$dir/corpus/$target" "${seeds[@]}" >"$dir/logs/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
for k in "${!targets[@]}"; do
    target="${targets[$k]}"
    if wait "${pids[$k]}"; then
        echo "fuzz $target: $(grep -E '^#[0-9]+.*(DONE|cov:)' "$dir/logs/$target.log" | tail -1)"
    else
        failed=1
        echo "fuzz $target FAILED; the input is in $dir/findings/$target/, the log in" \
            "$dir/logs/$target.log:"
        tail -40 "$dir/logs/$target.log"
    fi
done
exit $failed
