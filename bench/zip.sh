#!/usr/bin/env bash
# Archive building: our writer at level 6 against Info-ZIP "zip -r -6" on a generated 1 GB tree of
# small text files, large compressible logs and incompressible data; 7-Zip's "7z a -tzip -mx=5
# -mmt=2" is timed too for reference. ratio = zip's time / ours (goal >= 1.7); our archive must be
# at most 1% larger than zip's.
# Usage: bench/run zip [--quick]      (--quick: a 100 MB tree, under two minutes)
set -euo pipefail

ZIPBENCH_REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZIPBENCH_BUILD="$ZIPBENCH_REPO/build-bench-zip"
ZIPBENCH_TOOL="$ZIPBENCH_BUILD/storage/zip/tb_ziptool"

zipbench_build() {
    cmake -S "$ZIPBENCH_REPO" -B "$ZIPBENCH_BUILD" -DCMAKE_BUILD_TYPE=Release -DTB_BUILD_TESTS=OFF >/dev/null
    cmake --build "$ZIPBENCH_BUILD" --target tb_ziptool -j"$(nproc)" >/dev/null
}

# zipbench_data SCALE: prints the folder holding "tree" (generated once per scale, then reused).
zipbench_data() {
    local scale="$1" base="/tmp/tb-bench-zip/$1"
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

zipbench_now() { date +%s.%N; }

# zipbench_divide A B DIGITS: A / B with that many decimals.
zipbench_divide() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN {printf "%.*f\n", d, a / b}'; }

# Median of the numbers given as arguments.
zipbench_median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# zipbench_time COMMAND...: runs it and prints its wall time in seconds.
zipbench_time() {
    local t0 t1
    t0=$(zipbench_now)
    "$@" >/dev/null 2>&1
    t1=$(zipbench_now)
    awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}'
}

zipbench_main() {
    local scale=full runs=3
    [ "${1:-}" = "--quick" ] && scale=quick
    zipbench_build
    local base
    base=$(zipbench_data "$scale")
    local out="/tmp/tb-bench-zip/out"
    rm -rf "$out"
    mkdir -p "$out"
    echo "data: $(du -sh "$base/tree" | cut -f1) in $(find "$base/tree" -type f | wc -l) files ($scale)"

    # 7-Zip is only a reference (and slow at this setting): it is timed once.
    local ours=() theirs=() seven=() sevenRuns=1
    for ((i = 1; i <= runs; i++)); do
        rm -f "$out/zip.zip" "$out/ours.zip"
        theirs+=("$(cd "$base" && zipbench_time zip -q -r -6 "$out/zip.zip" tree)")
        ours+=("$(cd "$base" && zipbench_time "$ZIPBENCH_TOOL" zip -l 6 "$out/ours.zip" tree)")
        if ((i <= sevenRuns)); then
            rm -f "$out/7z.zip"
            seven+=("$(cd "$base" && zipbench_time 7z a -tzip -mx=5 -mmt=2 "$out/7z.zip" tree)")
        fi
        echo "run $i: zip ${theirs[-1]} s, ours ${ours[-1]} s${seven[$((i - 1))]:+, 7z ${seven[$((i - 1))]} s}"
    done
    local mo mz m7 so sz s7
    mo=$(zipbench_median "${ours[@]}")
    mz=$(zipbench_median "${theirs[@]}")
    m7=$(zipbench_median "${seven[@]}")
    so=$(stat -c %s "$out/ours.zip")
    sz=$(stat -c %s "$out/zip.zip")
    s7=$(stat -c %s "$out/7z.zip")
    "$ZIPBENCH_TOOL" list "$out/ours.zip" >/dev/null
    unzip -tq "$out/ours.zip" >/dev/null
    echo "median time: ours $mo s, zip -r -6 $mz s; 7z -mx=5 -mmt=2 (one run) $m7 s"
    echo "size: ours $so, zip $sz, 7z $s7 bytes"
    echo "size ratio=$(zipbench_divide "$so" "$sz" 4) goal<=1.01"
    rm -rf "$out"
    echo "zip ratio=$(zipbench_divide "$mz" "$mo" 2) goal>=1.7"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    zipbench_main "$@"
fi
