#!/usr/bin/env bash
# Mechanical checks of the tracked C++ sources, run by test.sh before it builds anything:
#   format     every file is as clang-format (with the repository's .clang-format) leaves it;
#   includes   only the window code uses GL or GLUT, and the core never includes the window code;
#   names      constants and file-local helpers are named in PascalCase;
#   repeats    no block of six or more lines of the core repeats another.
# Each problem is printed on one line naming the file; the exit status is 1 if there was any.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
failed=0
problem() {
    echo "$1"
    failed=1
}

present=()
for file in "${sources[@]}"; do
    [ -f "$file" ] && present+=("$file")
done
if ! command -v clang-format >/dev/null; then
    problem "format: clang-format is not installed (scripts/setup.sh installs it)"
else
    # One run over all files; each violation is reported as "file:line:column: error: ...".
    status=0
    report="$(clang-format --dry-run --Werror "${present[@]}" 2>&1)" || status=$?
    mapfile -t unformatted < <(sed -nE 's/^([^:]+):[0-9]+:[0-9]+: error: .*clang-format-violations.*/\1/p' <<<"$report" | sort -u)
    for file in "${unformatted[@]}"; do
        problem "format: $file differs from clang-format's output; run: clang-format -i $file"
    done
    if [ "$status" -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
        problem "format: clang-format failed: $(head -n 1 <<<"$report")"
    fi
fi

# The core must build and run without a window system: GL and GLUT belong to app/, and to the
# programs that exercise it (tests/window, bench). The core depends on nothing above it.
gl_include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]((GL|GLES[0-9]*|GLUT|OpenGL|EGL)/|(free)?glut\.h)'
upward_include='^[[:space:]]*#[[:space:]]*include[[:space:]]*"(app|tests|support|bench)/'
for file in "${present[@]}"; do
    case "$file" in
        app/* | tests/window/* | bench/*) ;;
        *)
            while IFS= read -r hit; do
                problem "includes: $file:${hit%%:*} uses GL/GLUT (${hit#*:}); only app/, tests/window/ and bench/ may"
            done < <(grep -nE "$gl_include" "$file" || true)
            ;;
    esac
    case "$file" in
        mesh/* | io/* | matrix/* | simplify/* | refine/* | decimate/*)
            while IFS= read -r hit; do
                problem "includes: $file:${hit%%:*} includes ${hit#*:}; the core (mesh/ io/ matrix/ simplify/ refine/ decimate/) must not include app/, tests or bench"
            done < <(grep -nE "$upward_include" "$file" || true)
            ;;
    esac
done

# One naming style: constants in PascalCase without a prefix (TopologyPenalty, ModelSize), and
# the helpers of an anonymous namespace in PascalCase like every other free function outside the
# window callbacks. exmat keeps the lower-case names of its namespace for its helpers.
# A constant is a constexpr anywhere, or a const defined at namespace scope (column 0).
badName='[[:space:]&*](k[A-Z]|[a-z])[A-Za-z0-9_]*(\[[^]]*\])*[[:space:]]*[={]'
constant="(constexpr[^=(]*|^(inline |static )?const [^=(]*)$badName"
for file in "${present[@]}"; do
    while IFS= read -r hit; do
        problem "names: $file:${hit%%:*} defines a constant not in PascalCase (${hit#*:})"
    done < <(grep -nE "$constant" "$file" || true)
    case "$file" in
        matrix/*) continue ;;
    esac
    while IFS= read -r hit; do
        problem "names: $file:${hit%%:*} defines a file-local helper not in PascalCase (${hit#*:})"
    done < <(awk '
        /^namespace$/ { getline; if ($0 == "{") local = 1; next }
        /^}  \/\/ namespace$/ { local = 0 }
        # Raw string literals hold other languages (the GLSL shaders), whose main() stays main().
        inRaw { if (index($0, ")\"")) inRaw = 0; next }
        /R"\(/ && !index(substr($0, index($0, "R\"(")), ")\"") { inRaw = 1; next }
        local && match($0, /^[A-Za-z_][A-Za-z0-9_:<>,*& ]*[ *&][a-z][A-Za-z0-9_]*\(/) {
            print FNR ":" $0
        }' "$file")
done

# No block of six or more lines of the core repeats another, within a file or across files;
# blank lines, lone braces, comments and includes do not count, nor does indentation.
core=()
for file in "${present[@]}"; do
    case "$file" in
        mesh/* | io/* | matrix/* | simplify/* | refine/* | decimate/*) core+=("$file") ;;
    esac
done
while IFS= read -r hit; do
    problem "$hit"
done < <(awk -v N=6 '
    FNR == 1 { count = 0; reported = 0 }
    {
        line = $0
        gsub(/^[ \t]+|[ \t]+$/, "", line)
        if (line == "" || line ~ /^[{}]+;?$/ || line ~ /^\/\// || line ~ /^#include/) next
        ++count
        text[count % N] = line
        where[count % N] = FNR
        if (count < N) next
        key = ""
        for (k = count - N + 1; k <= count; ++k) key = key "\034" text[k % N]
        start = where[(count - N + 1) % N]
        if (key in first) {
            if (!reported) print "repeats: " FILENAME ":" start " repeats " first[key] " (6 lines or more); share one helper"
            reported = 1
        } else {
            first[key] = FILENAME ":" start
            reported = 0
        }
    }' "${core[@]}")

if [ "$failed" -ne 0 ]; then
    echo "check_style: FAILED"
    exit 1
fi
echo "check_style: ${#present[@]} sources formatted, includes in order, names in style, no repeated blocks in the core"
