#!/usr/bin/env bash
# meshlod-cli against CGAL's Garland-Heckbert edge collapse, whole processes side by side:
# each case of the scale benchmark is written once (line format for meshlod, OFF for CGAL),
# then both simplify it to 1 % of its faces, interleaved over the rounds, and each run's wall
# time and peak resident memory are printed.
#   bench/peers.sh [rounds] [case...]    (default 2 rounds; bumpy-50k bumpy-200k bumpy-800k)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-2}"
cases=("${@:2}")
[ ${#cases[@]} -gt 0 ] || cases=(bumpy-50k bumpy-200k bumpy-800k)
"$top/scripts/build.sh" release meshlod_scale meshlod-cli cgal_simplify >/dev/null
bin="$top/build/release"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '%-12s %-8s %5s %10s %10s %12s\n' case tool round seconds 'peak MiB' 'B/face'
for name in "${cases[@]}"; do
    "$bin/bench/meshlod_scale" write "$name" "$work/in.m"
    "$bin/meshlod-cli" -q convert "$work/in.m" "$work/in.off"
    faces="$("$bin/meshlod-cli" -q info "$work/in.m" --json |
        python3 -c 'import json, sys; print(json.load(sys.stdin)["faces"])')"
    for round in $(seq "$rounds"); do
        for tool in meshlod cgal; do
            if [ "$tool" = meshlod ]; then
                command=("$bin/meshlod-cli" -q simplify "$work/in.m" -o "$work/out.m" --ratio 0.01)
            else
                command=("$bin/bench/cgal_simplify" "$work/in.off" 0.01 "$work/out.off")
            fi
            /usr/bin/time -f '%e %M' -o "$work/time" "${command[@]}" >/dev/null
            read -r seconds kib <"$work/time"
            printf '%-12s %-8s %5s %10s %10d %12d\n' "$name" "$tool" "$round" "$seconds" \
                $((kib / 1024)) $((kib * 1024 / faces))
        done
    done
done
