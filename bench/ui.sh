#!/usr/bin/env bash
# The program's start until the main window shows its filled tree and the first task's pages, on a
# database with 500 tasks in 50 groups and 50,000 runs, over the same start on an empty database.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
groups=50; per=10; logs=50000; runs=5
[ "${1:-}" = "--quick" ] && { logs=20000; runs=3; }
bench_build tb_uibench
export QT_QPA_PLATFORM=offscreen
full="$BENCH_DATA/ui-full-$logs"
empty="$BENCH_DATA/ui-empty"
[ -f "$full/.ready" ] || { "$BENCH_BUILD/bench/tb_uibench" prepare "$full" "$groups" "$per" "$logs"; touch "$full/.ready"; }
"$BENCH_BUILD/bench/tb_uibench" prepare "$empty" 0 0 0
python3 "$BENCH_ROOT/bench/lib/measure.py" --inner ui "<=1.5" "$runs" \
    -- "$BENCH_BUILD/bench/tb_uibench" start "$full" \
    -- "$BENCH_BUILD/bench/tb_uibench" start "$empty"
