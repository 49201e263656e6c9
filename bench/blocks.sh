#!/usr/bin/env bash
# The pipeline engine on every core against meshoptimizer (and CGAL where it can take the size),
# whole processes side by side in one run: each case is written once as binary PLY, then
# simplified to 1 % of its faces (0.1 % for the subdivided 53 M case) with 1, 4 and all threads;
# wall time, peak resident memory per input face and time per face are printed. Then the
# symmetric Hausdorff distance of the run in blocks and of the whole-mesh run (blocks_whole) to
# the input, at 1 % and 10 %.
#   bench/blocks.sh [case...]   (default bumpy-800k bumpy-3m; "big" adds the 3.3 M case
#                                subdivided twice, 53 M faces, under --memory-limit 4G)
# The meshoptimizer peer is $MESHOPT when set, else bench/peers/meshopt_simplify when the tree
# has it; it is skipped otherwise.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(bumpy-800k bumpy-3m)
"$top/scripts/build.sh" release meshlod_scale meshlod-cli cgal_simplify blocks_whole \
    blocks_subdivide >/dev/null
bin="$top/build/release"
meshopt="${MESHOPT:-}"
if [ -z "$meshopt" ] && "$top/scripts/build.sh" release meshopt_simplify >/dev/null 2>&1; then
    meshopt="$bin/bench/meshopt_simplify"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT INT TERM
cores="$(nproc)"

faces_of() {
    "$bin/meshlod-cli" -q info "$1" --json |
        python3 -c 'import json, sys; print(json.load(sys.stdin)["faces"])'
}

row() {  # case tool threads faces command...
    local name="$1" tool="$2" threads="$3" faces="$4"
    shift 4
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
    read -r seconds kib <"$work/time"
    python3 -c "import sys; s, k, f = float(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]);
print('%-12s %-16s %7s %9.2f %9d %8d %9.3f' % (sys.argv[4], sys.argv[5], sys.argv[6], s,
      k // 1024, k * 1024 // f, s * 1e6 / f))" "$seconds" "$kib" "$faces" "$name" "$tool" \
        "$threads"
}

printf '%-12s %-16s %7s %9s %9s %8s %9s\n' case tool threads seconds 'peak MiB' 'B/face' 'us/face'
for name in "${cases[@]}"; do
    if [ "$name" = big ]; then
        [ -f "$work/bumpy-3m.ply" ] || {
            "$bin/bench/meshlod_scale" write bumpy-3m "$work/in.m"
            "$bin/meshlod-cli" -q convert "$work/in.m" "$work/bumpy-3m.ply"
        }
        "$bin/bench/blocks_subdivide" "$work/bumpy-3m.ply" 2 "$work/big.ply"
        faces="$(faces_of "$work/big.ply")"
        row big "meshlod 4G" all "$faces" "$bin/meshlod-cli" -q simplify "$work/big.ply" \
            -o "$work/out.ply" --ratio 0.001 --memory-limit 4G
        [ -z "$meshopt" ] ||
            row big meshopt 1 "$faces" "$meshopt" "$work/big.ply" 0.001 "$work/peer.ply"
        rm -f "$work/big.ply"
        continue
    fi
    "$bin/bench/meshlod_scale" write "$name" "$work/in.m"
    "$bin/meshlod-cli" -q convert "$work/in.m" "$work/$name.ply"
    rm -f "$work/in.m"
    input="$work/$name.ply"
    faces="$(faces_of "$input")"
    for threads in 1 4 "$cores"; do
        row "$name" "meshlod --pm" "$threads" "$faces" "$bin/meshlod-cli" -q simplify "$input" \
            -o "$work/out.ply" --ratio 0.01 --pm "$work/out.pm" --threads "$threads"
    done
    row "$name" meshlod "$cores" "$faces" "$bin/meshlod-cli" -q simplify "$input" \
        -o "$work/out.ply" --ratio 0.01 --threads "$cores"
    [ -z "$meshopt" ] || row "$name" meshopt 1 "$faces" "$meshopt" "$input" 0.01 "$work/peer.ply"
    if [ "$faces" -le 1000000 ]; then
        "$bin/meshlod-cli" -q convert "$input" "$work/in.off"
        row "$name" cgal 1 "$faces" "$bin/bench/cgal_simplify" "$work/in.off" 0.01 "$work/out.off"
    fi
    for ratio in 0.01 0.1; do
        "$bin/meshlod-cli" -q simplify "$input" -o "$work/blocks.ply" --ratio "$ratio"
        "$bin/bench/blocks_whole" "$input" "$ratio" "$work/whole.ply"
        for run in blocks whole; do
            "$bin/meshlod-cli" -q compare "$input" "$work/$run.ply" --json |
                python3 -c "import json, sys; d = json.load(sys.stdin)['symmetric'];
print('%-12s %-16s ratio %-5s Hausdorff %.6g (%.5f of the diagonal), mean %.6g' %
      (sys.argv[1], sys.argv[2], sys.argv[3], d['hausdorff'], d['relative']['hausdorff'],
       d['mean']))" "$name" "$run" "$ratio"
        done
    done
done
