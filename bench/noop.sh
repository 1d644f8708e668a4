#!/usr/bin/env bash
# A differential run whose sources did not change (20,000 files in 2,000 folders), over
# `rsync -a` of the same tree into an up-to-date copy.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
folders=2000; per=10; runs=5
[ "${1:-}" = "--quick" ] && { folders=500; runs=7; } # runs of a few tens of milliseconds: more of them
bench_build tb_runbench
tree="$BENCH_DATA/noop-$folders"
work="$BENCH_DATA/noop-work-$folders"
mirror="$BENCH_DATA/noop-mirror-$folders"
python3 "$BENCH_ROOT/bench/lib/tree.py" "$tree" "$folders" "$per"
"$BENCH_BUILD/bench/tb_runbench" prepare "$work" "$tree"
rsync -a "$tree/" "$mirror/"
python3 "$BENCH_ROOT/bench/lib/measure.py" noop "<=1.0" "$runs" \
    -- "$BENCH_BUILD/bench/tb_runbench" run "$work" \
    -- rsync -a "$tree/" "$mirror/"
