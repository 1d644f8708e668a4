#!/usr/bin/env bash
# Archive building: our writer at level 6 against Info-ZIP "zip -r -6" on a generated 1 GB tree of
# small text files, large compressible logs and incompressible data; 7-Zip's "7z a -tzip -mx=5
# -mmt=2" is timed too for reference. ratio = zip's time / ours (goal >= 1.7); our archive must be
# at most 1% larger than zip's.
# Usage: bench/run zip [--quick]      (--quick: a 100 MB tree, under two minutes)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

# zipbench_data SCALE: prints the folder holding "tree" (generated once per scale, then reused).
zipbench_data() {
    local scale="$1" base="$BENCH_DATA/zip-$1"
    if [ ! -f "$base/.complete" ]; then
        rm -rf "$base"
        mkdir -p "$base/tree"
        python3 - "$base/tree" "$scale" <<'PY'
import os, random, sys
root, scale = sys.argv[1], sys.argv[2]
k = 1 if scale == "full" else 10          # the quick tree is a tenth of the full one
rnd = random.Random(20261212)
words = ("backup archive volume storage schedule task error warning copy folder file network "
         "disk space check started finished skipped changed user password server share report").split()

def text(size):
    out, n = [], 0
    while n < size:
        line = " ".join(rnd.choice(words) for _ in range(rnd.randint(4, 14))).capitalize() + ".\n"
        out.append(line)
        n += len(line)
    return "".join(out)[:size].encode()

# Small text files: 20,000 of 1..9 KB in 200 folders (about 100 MB).
for f in range(200 // k):
    d = os.path.join(root, "docs", "d%03d" % f)
    os.makedirs(d)
    for i in range(100):
        with open(os.path.join(d, "note%03d.txt" % i), "wb") as fh:
            fh.write(text(rnd.randint(1024, 9 * 1024)))

# Large logs: 12 of 42 MB (about 500 MB), compressible like real logs.
levels = ["INFO"] * 8 + ["DEBUG"] * 4 + ["WARN", "ERROR"]
os.makedirs(os.path.join(root, "logs"))
for f in range(12):
    size, n, t = 42 * 1024 * 1024 // k, 0, 1700000000.0
    with open(os.path.join(root, "logs", "service%02d.log" % f), "wb") as fh:
        chunk = []
        while n < size:
            t += rnd.random() * 0.05
            line = "%.3f %s [worker-%d] req=%08x path=/api/v1/%s/%d status=%d bytes=%d ms=%d %s\n" % (
                t, rnd.choice(levels), rnd.randint(1, 16), rnd.getrandbits(32), rnd.choice(words),
                rnd.randint(1, 99999), rnd.choice((200, 200, 200, 204, 304, 404, 500)),
                rnd.randint(0, 65535), rnd.randint(0, 900), rnd.choice(words))
            chunk.append(line)
            n += len(line)
            if len(chunk) >= 4096:
                fh.write("".join(chunk).encode())
                chunk = []
        fh.write("".join(chunk).encode())

# Incompressible data: 40 files of 10 MB (about 400 MB), like photos and packed files.
os.makedirs(os.path.join(root, "media"))
for f in range(40):
    with open(os.path.join(root, "media", "img%02d.jpg" % f), "wb") as fh:
        fh.write(rnd.randbytes(10 * 1024 * 1024 // k))
PY
        touch "$base/.complete"
    fi
    echo "$base"
}

zipbench_main() {
    local scale=full runs=3
    [ "${1:-}" = "--quick" ] && scale=quick
    bench_build tb_ziptool
    local tool="$BENCH_BUILD/storage/zip/tb_ziptool" base out timed="$BENCH_ROOT/bench/lib/timed.sh"
    base=$(zipbench_data "$scale")
    out="$BENCH_DATA/zip-out"
    rm -rf "$out"
    mkdir -p "$out"
    echo "data: $(du -sh "$base/tree" | cut -f1) in $(find "$base/tree" -type f | wc -l) files ($scale)"

    # 7-Zip is only a reference (and slow at this setting): it is timed once.
    local seven
    seven=$(bash "$timed" 'rm -f "$2"' 'cd "$1" && exec 7z a -tzip -mx=5 -mmt=2 "$2" tree' "$base" "$out/7z.zip")
    local result
    result=$(python3 "$BENCH_ROOT/bench/lib/measure.py" --inner zip ">=1.7" "$runs" \
        -- bash "$timed" 'rm -f "$2"' 'cd "$1" && exec "$3" zip -l 6 "$2" tree' "$base" "$out/ours.zip" "$tool" \
        -- bash "$timed" 'rm -f "$2"' 'cd "$1" && exec zip -q -r -6 "$2" tree' "$base" "$out/zip.zip")
    local so sz s7
    so=$(stat -c %s "$out/ours.zip")
    sz=$(stat -c %s "$out/zip.zip")
    s7=$(stat -c %s "$out/7z.zip")
    "$tool" list "$out/ours.zip" >/dev/null
    unzip -tq "$out/ours.zip" >/dev/null
    echo "7z -mx=5 -mmt=2 (one run): ${seven#seconds=} s"
    echo "size: ours $so, zip $sz, 7z $s7 bytes"
    echo "size ratio=$(awk -v a="$so" -v b="$sz" 'BEGIN { printf "%.4f", a / b }') goal<=1.01"
    rm -rf "$out"
    echo "$result"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    zipbench_main "$@"
fi
