#!/usr/bin/env bash
# A giant mesh on a local Dask cluster against meshlod-cli's streamed run: the 3.3 M-face bumpy
# case subdivided LEVELS times (2: 53 M faces, 1: 13 M), made at run time as binary PLY, then
# simplified to 0.1 % under --memory-limit LIMIT (default 4G for 53 M, 1G for 13 M, which 4G
# would hold in memory) by `meshlod-cli --threads 4` and by
# `python3 -m meshlod --scheduler ...` on a scheduler and 4 single-threaded workers on
# 127.0.0.1 (the rounds on the driver's 4 threads). Prints wall time and peak memory of both,
# the ratio, and whether the outputs are the same bytes.
#   bench/dask_giant.sh [LEVELS [LIMIT]]   (default 2)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
levels="${1:-2}"
limit="${2:-}"
[ -n "$limit" ] || { [ "$levels" -ge 2 ] && limit=4G || limit=1G; }
"$top/scripts/build.sh" release meshlod_python meshlod-cli meshlod_scale blocks_subdivide \
    >/dev/null
bin="$top/build/release"
export PYTHONPATH="$bin/python"
work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$bin/bench/meshlod_scale" write bumpy-3m "$work/in.m"
"$bin/meshlod-cli" -q convert "$work/in.m" "$work/bumpy-3m.ply"
rm -f "$work/in.m"
"$bin/bench/blocks_subdivide" "$work/bumpy-3m.ply" "$levels" "$work/big.ply"
rm -f "$work/bumpy-3m.ply"
# From the header: reading the whole mesh for its count would take more memory than the runs.
faces="$(head -c 4096 "$work/big.ply" | grep -a -m1 '^element face' | cut -d' ' -f3)"

timed() {  # label command...
    local label="$1"
    shift
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
    read -r seconds kib <"$work/time"
    printf '%-34s %9.2f s %8d MiB\n' "$label" "$seconds" $((kib / 1024))
    echo "$seconds" >"$work/$label.seconds"
}

echo "input: $faces faces, to 0.1 % under --memory-limit $limit"
mkdir "$work/spill"
timed local "$bin/meshlod-cli" -q simplify "$work/big.ply" -o "$work/local.ply" --ratio 0.001 \
    --memory-limit "$limit" --threads 4 --temp-dir "$work/spill" --report "$work/local.json"

loopback=(--host 127.0.0.1 --dashboard-address 127.0.0.1:0)
/usr/bin/python3 -m distributed.cli.dask_scheduler --port 0 --scheduler-file "$work/scheduler.json" \
    "${loopback[@]}" >"$work/scheduler.log" 2>&1 &
pids+=($!)
while [ ! -f "$work/scheduler.json" ]; do sleep 0.1; done
for k in 1 2 3 4; do
    /usr/bin/python3 -m distributed.cli.dask_worker --scheduler-file "$work/scheduler.json" \
        --nthreads 1 --no-nanny --local-directory "$work/worker$k" "${loopback[@]}" \
        >"$work/worker$k.log" 2>&1 &
    pids+=($!)
done
/usr/bin/python3 -c "import sys; from distributed import Client
with Client(scheduler_file=sys.argv[1], timeout=60) as c: c.wait_for_workers(4, timeout=60)" \
    "$work/scheduler.json"

mkdir "$work/shared"
timed dask /usr/bin/python3 -m meshlod simplify "$work/big.ply" -o "$work/dask.ply" \
    --ratio 0.001 --memory-limit "$limit" --workers 4 --scheduler "$work/scheduler.json" \
    --shared-dir "$work/shared" --report "$work/dask.json"
/usr/bin/python3 -c "import json, sys
local, dask = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))[0]
print('local seconds:', {k: round(v, 2) for k, v in local['seconds'].items()})
print('dask seconds: ', {k: round(v, 2) for k, v in dask['seconds'].items()}, dask['blocks'],
      'blocks')" "$work/local.json" "$work/dask.json"
/usr/bin/python3 -c "import sys; print('dask / local: %.3f' % (float(open(sys.argv[1]).read())
    / float(open(sys.argv[2]).read())))" "$work/dask.seconds" "$work/local.seconds"
if cmp -s "$work/local.ply" "$work/dask.ply"; then echo "same bytes"; else echo "BYTES DIFFER"; exit 1; fi
