#!/usr/bin/env bash
# Restore: the browser's restore code extracting a whole archive backup of the generated 1.1 GB
# tree of bench/zip.sh (the backup's own archive, level 6, with its file list in a backup record)
# into an empty folder, against Info-ZIP "unzip -q" of the same archive. ratio = our time /
# unzip's (goal <= 1.0).
# Usage: bench/run restore [--quick]    (--quick: the 100 MB tree, under two minutes)
set -euo pipefail
# shellcheck source=zip.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/zip.sh"

restorebench_main() {
    local scale=full runs=3
    [ "${1:-}" = "--quick" ] && scale=quick
    bench_build tb_restorebench
    local tool="$BENCH_BUILD/bench/tb_restorebench" base timed="$BENCH_ROOT/bench/lib/timed.sh"
    base=$(zipbench_data "$scale")
    local work="$BENCH_DATA/restore-$scale" ours="$BENCH_DATA/restore-ours" peer="$BENCH_DATA/restore-peer"
    if [ ! -f "$work/.complete" ] || [ "$work/.complete" -ot "$base/.complete" ]; then
        "$tool" prepare "$base" "$work" >/dev/null
        touch "$work/.complete"
    fi
    echo "archive: $(du -h "$work/backup.zip" | cut -f1) from $(du -sh "$base/tree" | cut -f1) ($scale)"

    local result
    result=$(python3 "$BENCH_ROOT/bench/lib/measure.py" --inner restore "<=1.0" "$runs" \
        -- bash "$timed" 'rm -rf "$2"' 'exec "$3" restore "$1" "$2"' "$work" "$ours" "$tool" \
        -- bash "$timed" 'rm -rf "$2"' 'exec unzip -q "$1" -d "$2"' "$work/backup.zip" "$peer")
    diff -r "$base/tree" "$ours/tree" >/dev/null
    diff -r "$base/tree" "$peer/tree" >/dev/null
    rm -rf "$ours" "$peer"
    echo "$result"
}

restorebench_main "$@"
