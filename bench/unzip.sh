#!/usr/bin/env bash
# Extraction: our reader against Info-ZIP "unzip -q", both extracting the archive that
# "zip -r -6" makes of the generated tree of bench/zip.sh. ratio = our time / unzip's (goal <= 1.0).
# Usage: bench/run unzip [--quick]    (--quick: the 100 MB tree, under two minutes)
set -euo pipefail
# shellcheck source=zip.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/zip.sh"

unzipbench_main() {
    local scale=full runs=3
    [ "${1:-}" = "--quick" ] && scale=quick
    bench_build tb_ziptool
    local tool="$BENCH_BUILD/storage/zip/tb_ziptool" base timed="$BENCH_ROOT/bench/lib/timed.sh"
    base=$(zipbench_data "$scale")
    local archive="$BENCH_DATA/zip-$scale.zip" ours="$BENCH_DATA/unzip-ours" peer="$BENCH_DATA/unzip-peer"
    if [ ! -f "$archive" ] || [ "$archive" -ot "$base/.complete" ]; then
        rm -f "$archive"
        (cd "$base" && zip -q -r -6 "$archive" tree)
    fi
    echo "archive: $(du -h "$archive" | cut -f1) from $(du -sh "$base/tree" | cut -f1) ($scale)"

    local result
    result=$(python3 "$BENCH_ROOT/bench/lib/measure.py" --inner unzip "<=1.0" "$runs" \
        -- bash "$timed" 'rm -rf "$2"' 'exec "$3" unzip "$1" "$2"' "$archive" "$ours" "$tool" \
        -- bash "$timed" 'rm -rf "$2"' 'exec unzip -q "$1" -d "$2"' "$archive" "$peer")
    diff -rq "$base/tree" "$ours/tree" >/dev/null
    diff -rq "$base/tree" "$peer/tree" >/dev/null
    rm -rf "$ours" "$peer"
    echo "$result"
}

unzipbench_main "$@"
