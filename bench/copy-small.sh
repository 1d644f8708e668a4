#!/usr/bin/env bash
# A full plain-copy backup (scan and copy, flushed to the disk before the backup takes its name) of
# 20,000 files of 0 to 199 bytes in 2,000 folders into a local storage, against `cp -a` of the same
# tree followed by `sync -f` of the target: the cost of each file rather than of its bytes.
# --quick: 5,000 files in 500 folders.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
folders=2000; per=10; runs=5
[ "${1:-}" = "--quick" ] && { folders=500; runs=5; }
bench_build tb_copybench
tree="$BENCH_DATA/copy-small-$folders"
storage="$BENCH_DATA/copy-small-storage"
python3 "$BENCH_ROOT/bench/lib/tree.py" "$tree" "$folders" "$per"
mkdir -p "$storage"
# Both sides start with the earlier copy removed and flushed (not timed).
python3 "$BENCH_ROOT/bench/lib/measure.py" --inner copy-small "<=1.2" "$runs" \
    -- "$BENCH_BUILD/bench/tb_copybench" "$tree" "$storage" ours \
    -- bash "$BENCH_ROOT/bench/lib/timed.sh" 'rm -rf "$2"; sync -f "$(dirname "$2")"' 'cp -a "$1" "$2"; sync -f "$2"' \
    "$tree" "$storage/peer"
rm -rf "$storage"
