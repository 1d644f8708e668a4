#!/usr/bin/env bash
# Differential analysis against a 200,000-record reference list with 1% changed files, over our
# own full scan of the same tree.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
folders=20000; per=10; runs=5
[ "${1:-}" = "--quick" ] && { folders=2000; runs=3; }
bench_build tb_scanbench
tree="$BENCH_DATA/scan-$folders"
python3 "$BENCH_ROOT/bench/lib/tree.py" "$tree" "$folders" "$per"
python3 "$BENCH_ROOT/bench/lib/measure.py" --inner diff "<=1.5" "$runs" \
    -- "$BENCH_BUILD/bench/tb_scanbench" diff "$tree" \
    -- "$BENCH_BUILD/bench/tb_scanbench" full "$tree"
