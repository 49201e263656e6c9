#!/usr/bin/env bash
# meshlod-cli simplify against meshoptimizer and CGAL, whole processes side by side: each case of
# the scale benchmark (the sample subdivided 1-to-4, jittered like a scan) is written once as
# binary PLY in a temporary folder, then every tool simplifies it to 1 % of its faces (load +
# simplify + write), interleaved round by round, under /usr/bin/time. Prints each run, then a
# summary per case and tool: best wall time over the rounds, peak resident memory (MiB and bytes
# per input face), faces written, time per face over the same tool's on the first case, and
# the symmetric Hausdorff distance to the input (relative to its bounding-box diagonal) on the
# cases of at most HAUSDORFF_MAX_FACES faces.
#   bench/engine_peers.sh [rounds] [case...]
#     default 2 rounds; cases bumpy-50k bumpy-200k bumpy-800k bumpy-3m
#     (build/release/bench/meshlod_scale list names the others, e.g. subdiv-50k, flat patches)
# Environment:
#   MESHLOD              the meshlod command line (default: build/release/meshlod-cli -q); when
#                        its simplify has --method, the default method runs with and without
#                        --pm and "--method viewer" beside it; otherwise its one method runs,
#                        labelled viewer, with and without --pm
#   RATIO                share of the faces to keep (default 0.01)
#   CGAL_MAX_FACES       CGAL runs only on cases up to this many faces (default 1000000)
#   HAUSDORFF_MAX_FACES  distances measured up to this many input faces (default 300000)
#   COMPARE_TIMEOUT      seconds one distance measurement may take (default 120), then "timeout"
#   LARGE_FACES, LARGE_ROUNDS  cases of more than LARGE_FACES faces (default 2000000) run
#                        LARGE_ROUNDS rounds (default 1), since the slow tools take minutes there
#   TMPDIR               where the inputs and outputs go (some 200 MB for bumpy-3m)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-2}"
cases=("${@:2}")
[ ${#cases[@]} -gt 0 ] || cases=(bumpy-50k bumpy-200k bumpy-800k bumpy-3m)
ratio="${RATIO:-0.01}"
cgal_max="${CGAL_MAX_FACES:-1000000}"
hausdorff_max="${HAUSDORFF_MAX_FACES:-300000}"
compare_timeout="${COMPARE_TIMEOUT:-120}"
large_faces="${LARGE_FACES:-2000000}"
large_rounds="${LARGE_ROUNDS:-1}"

"$top/scripts/build.sh" release meshlod_scale meshlod-cli cgal_simplify >/dev/null
bin="$top/build/release"
native=""
if cmake --build "$bin" --target help | grep meshopt_simplify >/dev/null; then
    cmake --build "$bin" -j "$(nproc)" --target meshopt_simplify >/dev/null
    native="$bin/bench/meshopt_simplify"
fi
peers="$top/bench/peers"
wasm=""
if command -v node >/dev/null && command -v npm >/dev/null; then
    [ -d "$peers/node_modules/meshoptimizer" ] || (cd "$peers" && npm ci --silent >/dev/null) ||
        true
    [ -d "$peers/node_modules/meshoptimizer" ] && wasm="$peers/meshopt_wasm.mjs"
fi
cli="$bin/meshlod-cli"
read -r -a meshlod <<<"${MESHLOD:-$cli -q}"

# Versions, so that every figure says where it came from.
package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?"; }
commit="$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo "?")"
labels=()
if "${meshlod[@]}" simplify --help | grep -q -- --method; then
    labels+=(meshlod meshlod+pm viewer)
    echo "meshlod: ${meshlod[*]} at $commit; default method and --method viewer"
else
    labels+=(viewer viewer+pm)
    echo "meshlod: ${meshlod[*]} at $commit (no --method: its one method is the viewer's)"
fi
mopt_wasm="(no npm peer)"
mopt_native="meshopt-$(package_version libmeshoptimizer-dev | sed 's/[+-].*//')"
if [ -n "$native" ]; then
    labels+=("$mopt_native")
    echo "$mopt_native: Debian libmeshoptimizer-dev $(package_version libmeshoptimizer-dev), native"
else
    mopt_native="(no native peer)"
    echo "meshoptimizer native: skipped (libmeshoptimizer-dev is not installed)"
fi
if [ -n "$wasm" ]; then
    mopt_wasm="meshopt-$(node "$wasm" --version)"
    labels+=("$mopt_wasm")
    echo "$mopt_wasm: npm meshoptimizer (WebAssembly) on node $(node --version)"
else
    echo "meshoptimizer npm: skipped (node or npm is missing)"
fi
labels+=(cgal)
echo "cgal: Debian libcgal-dev $(package_version libcgal-dev), Garland-Heckbert plane policies"
echo "target: $ratio of the faces; every tool reads the same binary PLY"
echo

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
results="$work/results.tsv"
: >"$results"

# The command of one label on the case's input, writing $out.
command_of() {
    local label="$1" out="$2"
    case "$label" in
        meshlod | viewer) command=("${meshlod[@]}" simplify "$work/in.ply" -o "$out" --ratio "$ratio") ;;
        meshlod+pm | viewer+pm)
            command=("${meshlod[@]}" simplify "$work/in.ply" -o "$out" --ratio "$ratio"
                --pm "$work/out.pm")
            ;;
        "$mopt_native") command=("$native" "$work/in.ply" "$ratio" "$out") ;;
        "$mopt_wasm") command=(node "$wasm" "$work/in.ply" "$ratio" "$out") ;;
        cgal) command=("$bin/bench/cgal_simplify" "$work/in.ply" "$ratio" "$out") ;;
    esac
    # Today's tool has a single method; later the viewer's is asked for by name.
    if [ "$label" = viewer ] || [ "$label" = viewer+pm ]; then
        [ "${labels[0]}" = viewer ] || command+=(--method viewer)
    fi
}

faces_of() {
    "$cli" -q info "$1" --json | python3 -c 'import json, sys; print(json.load(sys.stdin)["faces"])'
}

printf '%-11s %-14s %5s %9s %9s %8s\n' case tool round seconds 'peak MiB' 'B/face'
for name in "${cases[@]}"; do
    "$bin/bench/meshlod_scale" write "$name" "$work/in.m"
    "$cli" -q convert "$work/in.m" "$work/in.ply"
    rm -f "$work/in.m"
    faces="$(faces_of "$work/in.ply")"
    case_rounds="$rounds"
    [ "$faces" -le "$large_faces" ] || case_rounds="$large_rounds"
    for round in $(seq "$case_rounds"); do
        for label in "${labels[@]}"; do
            [ "$label" != cgal ] || [ "$faces" -le "$cgal_max" ] || continue
            out="$work/out-$label.ply"
            [ "$label" != cgal ] || out="$work/out-$label.off"
            command_of "$label" "$out"
            start="$EPOCHREALTIME"
            status=0
            /usr/bin/time -f '%e %M' -o "$work/time" "${command[@]}" >/dev/null || status=$?
            stop="$EPOCHREALTIME"
            if [ "$status" -ne 0 ]; then
                printf '%-11s %-14s %5s  failed (exit %s)\n' "$name" "$label" "$round" "$status"
                continue
            fi
            # /usr/bin/time gives hundredths; the shell's clock gives the milliseconds that the
            # small cases need.
            micros=$((${stop/./} - ${start/./}))
            seconds="$(printf '%d.%03d' $((micros / 1000000)) $((micros % 1000000 / 1000)))"
            kib="$(tail -n 1 "$work/time" | cut -d' ' -f2)"
            printf '%-11s %-14s %5s %9s %9d %8d\n' "$name" "$label" "$round" "$seconds" \
                $((kib / 1024)) $((kib * 1024 / faces))
            out_faces="-"
            hausdorff="-"
            if [ "$round" -eq 1 ]; then
                out_faces="$(faces_of "$out")"
                # A result with vertices flung far off the surface can keep compare busy for
                # many minutes; such a run is marked and the table goes on.
                if [ "$faces" -le "$hausdorff_max" ]; then
                    if timeout "$compare_timeout" "$cli" -q compare "$work/in.ply" "$out" \
                        --json >"$work/compare.json"; then
                        hausdorff="$(python3 -c 'import json, sys
print(json.load(open(sys.argv[1]))["symmetric"]["relative"]["hausdorff"])' "$work/compare.json")"
                    else
                        hausdorff="timeout"
                    fi
                fi
            fi
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$faces" "$label" "$seconds" "$kib" \
                "$out_faces" "$hausdorff" "$round" >>"$results"
        done
    done
    rm -f "$work"/in.ply "$work"/out-* "$work/out.pm"
done

echo
python3 - "$results" <<'EOF'
import sys
from collections import OrderedDict

runs = OrderedDict()
for line in open(sys.argv[1]):
    name, faces, label, seconds, kib, out_faces, hausdorff, _ = line.rstrip("\n").split("\t")
    entry = runs.setdefault((name, label), {"faces": int(faces), "seconds": [], "kib": 0,
                                            "out": "-", "hausdorff": "-"})
    entry["seconds"].append(float(seconds))
    entry["kib"] = max(entry["kib"], int(kib))
    if out_faces != "-":
        entry["out"] = out_faces
    if hausdorff != "-":
        entry["hausdorff"] = hausdorff if hausdorff == "timeout" else f"{float(hausdorff):.5f}"

# Time per face of each tool on the first case it ran, the base of the growth column.
first = {}
for (name, label), entry in runs.items():
    first.setdefault(label, min(entry["seconds"]) / entry["faces"])

print("best of the rounds; growth: time per face over the same tool's on the first case;")
print("Hausdorff: symmetric, relative to the input's bounding-box diagonal")
print(f"{'case':<11} {'faces in':>9} {'tool':<14} {'seconds':>8} {'peak MiB':>9} {'B/face':>7} "
      f"{'faces out':>9} {'growth':>7} {'Hausdorff':>9}")
for (name, label), entry in runs.items():
    best = min(entry["seconds"])
    growth = best / entry["faces"] / first[label] if first[label] > 0 else float("nan")
    print(f"{name:<11} {entry['faces']:>9} {label:<14} {best:>8.3f} {entry['kib'] // 1024:>9} "
          f"{entry['kib'] * 1024 // entry['faces']:>7} {entry['out']:>9} {growth:>7.2f} "
          f"{entry['hausdorff']:>9}")
EOF
