#!/usr/bin/env bash
# meshlod-cli simplify against gltfpack and meshoptimizer's attribute-aware simplifier on assets
# with texture coordinates, vertex colours and materials. Every model is made at run time
# (bench/attributes/models.h): a sample mesh from ../shared/meshes Loop-subdivided twice, or a
# generated displaced sphere ("blob"), with a UV atlas of LSCM charts and a checkerboard
# texture, vertex colours with flat-coloured discs, or two materials split by a plane. Each tool
# simplifies each model to 50 %, 10 % and 2 % of its triangles as a whole process under
# /usr/bin/time -v; then `attributes_bench measure` renders the result from six views and
# compares it with the original (see the table's legend). Prints the table in Markdown and
# writes, per model and ratio, a sheet of renders: one row per tool (original, ours, gltfpack,
# gltfpack -noq, meshoptimizer), one column per view.
#   bench/attributes.sh [--out DIR] [model...]
#     models: textured-cow coloured-bunny materials-elephant (with ../shared/meshes), and
#     textured-blob coloured-blob materials-blob (always); KIND-NAME takes any sample NAME,
#     KIND-blob:N a blob split N times (6 by default: 81,920 faces).
#     DIR defaults to bench/out/attributes.
# Environment:
#   MESHLOD   the meshlod command line (default: build/release/meshlod-cli -q)
#   RATIOS    the shares of the triangles (default: 0.5 0.1 0.02)
#   SAMPLES   points sampled on each surface for the distances and attributes (default 100000)
#   OURS_OPTIONS  options added to ours, e.g. "--attribute-weights normal=0.01,uv=0.01,color=0.01"
#   MESHOPT_WEIGHTS  normal, uv and colour weights of simplifyWithAttributes (default: 1 1 1)
#   MESHLOD_BUILD    a build tree that has attributes_bench and meshlod-cli built (default:
#             build/release, built first)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
out="$top/bench/out/attributes"
models=()
while [ $# -gt 0 ]; do
    case "$1" in
        --out) out="$2"; shift 2 ;;
        *) models+=("$1"); shift ;;
    esac
done
shared="$top/../shared/meshes"
if [ ${#models[@]} -eq 0 ]; then
    if [ -d "$shared" ]; then
        models=(textured-cow coloured-bunny materials-elephant)
    else
        echo "no ../shared/meshes: the generated models only" >&2
    fi
    models+=(textured-blob coloured-blob materials-blob)
fi
read -r -a ratios <<<"${RATIOS:-0.5 0.1 0.02}"
read -r -a weights <<<"${MESHOPT_WEIGHTS:-1 1 1}"
samples="${SAMPLES:-100000}"
read -r -a ours_options <<<"${OURS_OPTIONS:-}"

bin="${MESHLOD_BUILD:-$top/build/release}"
[ -n "${MESHLOD_BUILD:-}" ] || "$top/scripts/build.sh" release attributes_bench meshlod-cli >/dev/null
bench="$bin/bench/attributes_bench"
read -r -a meshlod <<<"${MESHLOD:-$bin/meshlod-cli -q}"
peers="$top/bench/peers"
if command -v node >/dev/null && command -v npm >/dev/null; then
    [ -d "$peers/node_modules/gltfpack" ] && [ -d "$peers/node_modules/meshoptimizer" ] ||
        (cd "$peers" && npm ci --silent >/dev/null) || true
fi
gltfpack=""
meshopt=""
[ -f "$peers/node_modules/gltfpack/cli.js" ] && gltfpack="$peers/node_modules/gltfpack/cli.js"
[ -d "$peers/node_modules/meshoptimizer" ] && meshopt="$peers/meshopt_attributes.mjs"

version_of() { node -e "console.log(require('$peers/node_modules/$1/package.json').version)"; }
commit="$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo "?")"
echo "ours: ${meshlod[*]} simplify IN.glb -o OUT.glb --ratio R ${ours_options[*]:-(default options)}," \
    "at $commit"
if [ -n "$gltfpack" ]; then
    echo "gltfpack: npm gltfpack $(version_of gltfpack) (WebAssembly) on node $(node --version):" \
        "-si R (its defaults), and -si R -noq"
else
    echo "gltfpack: skipped (node or the npm packages are missing)"
fi
if [ -n "$meshopt" ]; then
    echo "meshopt: npm meshoptimizer $(version_of meshoptimizer) simplifyWithAttributes," \
        "weights normal ${weights[0]}, uv ${weights[1]}, colour ${weights[2]}, no error limit"
else
    echo "meshopt: skipped (node or the npm packages are missing)"
fi
echo

mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
results="$work/results.tsv"
: >"$results"
tools=(ours gltfpack gltfpack-noq meshopt)

# Runs the command under /usr/bin/time -v; sets seconds and mib, returns its status.
timed() {
    local status=0
    /usr/bin/time -v -o "$work/time" "$@" >"$work/tool.out" 2>&1 || status=$?
    seconds="$(sed -n 's/.*Elapsed (wall clock) time.*: //p' "$work/time" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = 60 * s + $i; printf "%.2f", s }')"
    mib="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time" |
        awk '{ printf "%.0f", $1 / 1024 }')"
    return "$status"
}

for model in "${models[@]}"; do
    kind="${model%%-*}"
    name="${model#*-}"
    base="$name"
    if [ "${name%%:*}" != blob ]; then
        base="$shared/$name.m"
        if [ ! -f "$base" ]; then
            echo "$model: skipped ($base is absent)" >&2
            continue
        fi
    fi
    input="$work/$model.glb"
    "$bench" make "$kind" "$base" "$input"
    "$bench" flatten "$input" "$work/$model.flat"
    "$bench" measure "$input" "$input" "$work/$model-original.png" 1 >/dev/null
    for ratio in "${ratios[@]}"; do
        strips=("$work/$model-original.png")
        for tool in "${tools[@]}"; do
            result="$work/out-$tool.glb"
            rm -f "$result" "$work/out-$tool.flat"
            case "$tool" in
                ours)
                    command=("${meshlod[@]}" simplify "$input" -o "$result" --ratio "$ratio"
                        "${ours_options[@]}")
                    ;;
                gltfpack) command=(node "$gltfpack" -i "$input" -o "$result" -si "$ratio") ;;
                gltfpack-noq) command=(node "$gltfpack" -i "$input" -o "$result" -si "$ratio" -noq) ;;
                meshopt)
                    result="$work/out-$tool.flat"
                    command=(node "$meshopt" "$work/$model.flat" "$ratio" "$result" "${weights[@]}")
                    ;;
            esac
            if { [ "$tool" = meshopt ] && [ -z "$meshopt" ]; } ||
                { [ "${tool%-noq}" = gltfpack ] && [ -z "$gltfpack" ]; }; then
                strips+=(-)
                printf '%s\t%s\t%s\tskipped\n' "$model" "$ratio" "$tool" >>"$results"
                continue
            fi
            if ! timed "${command[@]}" || [ ! -s "$result" ]; then
                strips+=(-)
                reason="$(grep -m 1 . "$work/tool.out" | tr '\t' ' ' || true)"
                printf '%s\t%s\t%s\tn/a\t%s\n' "$model" "$ratio" "$tool" "${reason:-no output}" \
                    >>"$results"
                continue
            fi
            strip="$work/$model-$ratio-$tool.png"
            if ! measures="$("$bench" measure "$input" "$result" "$strip" "$samples" \
                2>"$work/measure.err")"; then
                strips+=(-)
                printf '%s\t%s\t%s\tn/a\tunreadable: %s\n' "$model" "$ratio" "$tool" \
                    "$(head -n 1 "$work/measure.err")" >>"$results"
                continue
            fi
            strips+=("$strip")
            printf '%s\t%s\t%s\tok\t%s\t%s\t%s\n' "$model" "$ratio" "$tool" "$seconds" "$mib" \
                "$measures" >>"$results"
        done
        "$bench" sheet "$out/$model-$ratio.png" "${strips[@]}"
    done
done

cat >"$out/README.md" <<EOF
Renders of bench/attributes.sh at $commit: one sheet per model and share of the triangles
(MODEL-RATIO.png), one row per tool (original, ours, gltfpack, gltfpack -noq, meshoptimizer;
a black row where the tool gave nothing), one column per view.
EOF

python3 - "$results" "$work" <<'EOF'
import json, sys

print("| model | ratio | tool | faces | image | Hausdorff | mean | normal ° | colour | UV stretch "
      "| UV flips | open edges | s | MiB |")
print("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
notes = {}
for line in open(sys.argv[1]):
    fields = line.rstrip("\n").split("\t")
    model, ratio, tool, status = fields[:4]
    if status != "ok":
        reason = fields[4] if len(fields) > 4 else status
        print(f"| {model} | {ratio} | {tool} | n/a | n/a | n/a | n/a | n/a | n/a | n/a | n/a | n/a "
              f"| n/a | n/a |")
        # The same refusal on every model is said once, without the scratch folder's name.
        reason = reason.replace(sys.argv[2] + "/", "")
        notes.setdefault((tool, reason), []).append(f"{model} {ratio}")
        continue
    seconds, mib, m = fields[4], fields[5], json.loads(fields[6])
    na = lambda value, form: "-" if value < 0 else form.format(value)
    print(f"| {model} | {ratio} | {tool} | {m['faces']} | {m['image']:.3f} | {m['hausdorff']:.5f} "
          f"| {m['mean']:.6f} | {na(m['normal'], '{:.2f}')} | {na(m['colour'], '{:.2f}')} "
          f"| {na(m['stretch'], '{:.3f}')} | {m['flipped'] if m['stretch'] >= 0 else '-'} "
          f"| {m['open']} | {seconds} | {mib} |")
print()
print("image: mean absolute difference of the renders (6 views, 256 px, 8-bit sRGB channels) "
      "against the original's; Hausdorff (symmetric) and mean distance relative to the "
      "diagonal, 100,000 samples each way; normal: mean angle between the shading normals at "
      "the samples and at their closest points; colour: mean difference of the surface colour "
      "there (material x texture x vertex colour, 8-bit sRGB); UV stretch: L2 texture stretch "
      "over the original's (1 = as even; a face is counted at most 10x); UV flips: textured faces "
      "turned over in texture space; open edges: edges of one face once equal positions are "
      "welded (every input is closed: a torn seam or a crack between materials); s, MiB: wall "
      "time and peak resident memory of the tool's process.")
for (tool, reason), cases in notes.items():
    print(f"- {tool} n/a on {', '.join(cases)}: {reason}")
EOF
echo
echo "renders: $out"
