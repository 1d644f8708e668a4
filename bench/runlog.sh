#!/usr/bin/env bash
# A run that writes 100,000 run-log lines with its Log row saved as it goes, against the same run
# saving only at its end.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
lines=100000; runs=5
[ "${1:-}" = "--quick" ] && { lines=30000; runs=3; }
bench_build tb_runlogbench
python3 "$BENCH_ROOT/bench/lib/measure.py" --inner runlog "<=1.5" "$runs" \
    -- "$BENCH_BUILD/bench/tb_runlogbench" save "$lines" \
    -- "$BENCH_BUILD/bench/tb_runlogbench" nosave "$lines"
