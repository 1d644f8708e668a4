#!/usr/bin/env bash
# Synchronisation runs of 20,000 files in 2,000 folders into an up-to-date target folder, over
# `rsync -a --delete` of the same tree into its own up-to-date copy: first with nothing changed
# (whole processes timed), then with 1% of the files given a new time at the same size (the new
# time set before each run, not timed). Prints both results; the one nearer its goal (ratio over
# goal) comes last. --quick: 5,000 files.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
folders=2000; per=10; runs=5
[ "${1:-}" = "--quick" ] && { folders=500; runs=7; }
bench_build tb_runbench
tree="$BENCH_DATA/sync-$folders"
work="$BENCH_DATA/sync-work-$folders"
ours="$BENCH_DATA/sync-target-$folders"
peer="$BENCH_DATA/sync-mirror-$folders"
stamp="$BENCH_DATA/sync-stamp-$folders"
python3 "$BENCH_ROOT/bench/lib/tree.py" "$tree" "$folders" "$per"
"$BENCH_BUILD/bench/tb_runbench" prepare-sync "$work" "$tree" "$ours"
rm -rf "$peer"
rsync -a --delete "$tree/" "$peer/"

unchanged=$(python3 "$BENCH_ROOT/bench/lib/measure.py" sync "<=1.0" "$runs" \
    -- "$BENCH_BUILD/bench/tb_runbench" run "$work" \
    -- rsync -a --delete "$tree/" "$peer/")

# Every tenth folder's first file (1% of the files) gets a time one second later than the last
# preparation gave it, whichever side runs next.
touch_some='n=$(cat "$2" 2>/dev/null || echo 0); n=$((n + 1)); echo "$n" >"$2";
find "$1" -path "*/sub????0/file00.dat" -exec touch -d "@$((1600000000 + n))" {} +'
changed=$(python3 "$BENCH_ROOT/bench/lib/measure.py" --inner sync "<=1.2" "$runs" \
    -- bash "$BENCH_ROOT/bench/lib/timed.sh" "$touch_some" '"$3" run "$4"' \
    "$tree" "$stamp" "$BENCH_BUILD/bench/tb_runbench" "$work" "$peer" \
    -- bash "$BENCH_ROOT/bench/lib/timed.sh" "$touch_some" 'rsync -a --delete "$1/" "$5/"' \
    "$tree" "$stamp" "$BENCH_BUILD/bench/tb_runbench" "$work" "$peer")

echo "nothing changed:"
echo "$unchanged" | sed '$d'
echo "1% changed (same size, new time):"
echo "$changed" | sed '$d'
python3 - "$(echo "$unchanged" | tail -1)" "$(echo "$changed" | tail -1)" <<'PY'
import re, sys
def weight(line):
    m = re.search(r"ratio=([0-9.]+) goal<=([0-9.]+)", line)
    return float(m.group(1)) / float(m.group(2))
for line in sorted(sys.argv[1:], key=weight):
    print(line)
PY
