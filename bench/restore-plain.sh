#!/usr/bin/env bash
# Plain-copy restore: the browser's restore code restoring a whole plain-copy backup of 1 GB in
# 20,000 files (256 bytes to 400 KB, 400 folders) into a new folder, against `cp -a` of the same
# backup folder; neither flushes. Before each run the earlier runs are flushed and the backup is
# read once, so both sides start from its data in memory; every run writes a folder of its own
# (removing 20,000 files on a disk with discard slows the next runs). ratio = our time / cp's
# (goal <= 1.2).
# Usage: bench/run restore-plain [--quick]    (--quick: 3,000 files of 150 MB, under two minutes)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
files=20000 bytes=$((1 << 30)) runs=3
[ "${1:-}" = "--quick" ] && { files=3000; bytes=$((150 << 20)); }
bench_build tb_restorebench
tool="$BENCH_BUILD/bench/tb_restorebench"
base="$BENCH_DATA/restore-plain-$files"
work="$BENCH_DATA/restore-plain-$files-backup"
out="$BENCH_DATA/restore-plain-out"
python3 "$BENCH_ROOT/bench/lib/plaintree.py" "$base" "$files" "$bytes"
if [ ! -f "$work/.complete" ] || [ "$work/.complete" -ot "$base/.complete-$files-$bytes" ]; then
    rm -rf "$work"
    mkdir -p "$work/backup"
    cp -a "$base/tree" "$work/backup/tree"
    "$tool" prepare-plain "$base" "$work" >/dev/null
    touch "$work/.complete"
fi
rm -rf "$out"
mkdir -p "$out"
echo "data: $(du -sh "$work/backup/tree" | cut -f1) in $(find "$work/backup/tree" -type f | wc -l) files"

# Not timed: flush what earlier runs wrote, then read the backup once.
warm='sync; find "$1/backup" -type f -print0 | xargs -0 cat >/dev/null; cat "$1/backup.tid" >/dev/null'
python3 "$BENCH_ROOT/bench/lib/measure.py" --inner restore-plain "<=1.2" "$runs" \
    -- bash -c "$warm"'; exec "$3" restore "$1" "$2/ours-$(date +%s%N)"' warm "$work" "$out" "$tool" \
    -- bash "$BENCH_ROOT/bench/lib/timed.sh" "$warm" 'cp -a "$1/backup/tree" "$2/cp-$(date +%s%N)"' \
    "$work" "$out" | tee "$out/result"
last=$(ls -d "$out"/ours-* | tail -1)
diff -r "$work/backup/tree" "$last/tree" >/dev/null
result=$(tail -1 "$out/result")
rm -rf "$out"
echo "$result"
