#!/usr/bin/env bash
# A full plain-copy backup (scan and copy, flushed to the disk before the backup takes its name) of
# a 1 GB tree of 20,000 files into a local storage, against `cp -a` of the same tree followed by
# `sync -f` of the target, so that both sides leave the copy on the disk. --quick: 5,000 files.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
folders=200; per=100; runs=5
[ "${1:-}" = "--quick" ] && { folders=50; per=100; runs=7; }
bench_build tb_copybench
tree="$BENCH_DATA/copy-$folders-$per"
storage="$BENCH_DATA/copy-storage"
python3 - "$tree" "$folders" "$per" <<'PY'
# Files of 2 KB to 102 KB (about 52 KB on average), incompressible, in FOLDERS folders.
import os, random, sys
root, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
marker = os.path.join(root, ".complete")
if os.path.exists(marker):
    sys.exit(0)
rng = random.Random(42)
block = rng.randbytes(1 << 20)
for d in range(folders):
    folder = os.path.join(root, "d%02d" % (d % 10), "sub%04d" % d)
    os.makedirs(folder, exist_ok=True)
    for f in range(per):
        size = 2048 + (d * per + f) * 7919 % 102400
        start = rng.randrange(0, len(block) - size)
        with open(os.path.join(folder, "file%03d.bin" % f), "wb") as out:
            out.write(block[start:start + size])
open(marker, "w").close()
PY
mkdir -p "$storage"
# Both sides start with the earlier copy removed and flushed (not timed).
python3 "$BENCH_ROOT/bench/lib/measure.py" --inner copy "<=1.15" "$runs" \
    -- "$BENCH_BUILD/bench/tb_copybench" "$tree" "$storage" ours \
    -- bash "$BENCH_ROOT/bench/lib/timed.sh" 'rm -rf "$2"; sync -f "$(dirname "$2")"' 'cp -a "$1" "$2"; sync -f "$2"' \
    "$tree" "$storage/peer"
rm -rf "$storage"
