#!/usr/bin/env bash
# Opening the backup browser on a backup of 1,000,000 entries until its top folder is listed (the
# row read, the list decoded, its folder index built, the window shown), over reading and decoding
# that backup's file list alone; goal <= 1.5. The browser's peak memory above its start must stay
# under twice the decoding's.
# Usage: bench/run browse [--quick]    (--quick: 200,000 entries)
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
entries=1000000; runs=5
[ "${1:-}" = "--quick" ] && { entries=200000; runs=3; }
bench_build tb_browsebench
export QT_QPA_PLATFORM=offscreen
tool="$BENCH_BUILD/bench/tb_browsebench"
mkdir -p "$BENCH_DATA"
db="$BENCH_DATA/browse-$entries.tid"
[ -f "$db.ready" ] || { "$tool" prepare "$db" "$entries"; touch "$db.ready"; }

browse_memory=$("$tool" browse "$db" | sed -n 's/.*memory=\([0-9]*\).*/\1/p')
decode_memory=$("$tool" decode "$db" | sed -n 's/.*memory=\([0-9]*\).*/\1/p')
echo "peak memory: browser $((browse_memory / 1048576)) MB, decoded list $((decode_memory / 1048576)) MB"
echo "memory ratio=$(awk -v a="$browse_memory" -v b="$decode_memory" 'BEGIN { printf "%.2f", a / b }') goal<2"
python3 "$BENCH_ROOT/bench/lib/measure.py" --inner browse "<=1.5" "$runs" \
    -- "$tool" browse "$db" \
    -- "$tool" decode "$db"
