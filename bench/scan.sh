#!/usr/bin/env bash
# Full scan of 200,000 files in 20,000 folders (thread mode, warm cache) against find -printf.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
folders=20000; per=10; runs=5
[ "${1:-}" = "--quick" ] && { folders=2000; runs=3; }
bench_build tb_scanbench
tree="$BENCH_DATA/scan-$folders"
python3 "$BENCH_ROOT/bench/lib/tree.py" "$tree" "$folders" "$per"
python3 "$BENCH_ROOT/bench/lib/measure.py" scan "<=1.3" "$runs" \
    -- "$BENCH_BUILD/bench/tb_scanbench" full "$tree" \
    -- find "$tree" -printf '%T@ %s %p\n'
