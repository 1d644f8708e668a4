#!/usr/bin/env bash
# Backups on an FTP storage (pyftpdlib on loopback, the same server for both sides): a plain-copy
# run (scan and upload) of a tree of 2,000 files (200 MB) against `lftp -e "mirror -R"` of the same
# tree, and the upload of an archive of three 100 MB volumes against `curl -T` of the same files.
# Earlier uploads are removed before each run (not timed). Prints both results, the larger ratio
# last. --quick: 200 files (20 MB) and volumes of 5 MB.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
files=2000; volume=100; runs=3
[ "${1:-}" = "--quick" ] && { files=200; volume=5; runs=3; }
bench_build tb_ftpbench
tree="$BENCH_DATA/ftp-tree-$files"
data="$BENCH_DATA/ftp-data-$volume"
zip="$BENCH_DATA/ftp-zip-$volume/bench.zip"
home="$BENCH_DATA/ftp-home"
python3 - "$tree" "$files" <<'PY'
# Files of 100 KB, incompressible, 100 to a folder.
import os, random, sys
root, files = sys.argv[1], int(sys.argv[2])
marker = os.path.join(root, ".complete")
if os.path.exists(marker):
    sys.exit(0)
rng = random.Random(7)
block = rng.randbytes(1 << 22)
for f in range(files):
    folder = os.path.join(root, "d%02d" % (f // 100))
    os.makedirs(folder, exist_ok=True)
    start = rng.randrange(0, len(block) - 102400)
    with open(os.path.join(folder, "file%04d.bin" % f), "wb") as out:
        out.write(block[start:start + 102400])
open(marker, "w").close()
PY
if [ ! -f "$zip" ]; then
    mkdir -p "$(dirname "$zip")"
    # A little under three volumes of data: the third volume holds the rest and the directory.
    head -c $((volume * 3 * 1048576 - 65536)) /dev/urandom >"$data"
    "$BENCH_BUILD/bench/tb_ftpbench" make-archive "$data" "$zip" "$volume"
    rm -f "$data"
fi
volumes=("$zip" "${zip%.zip}.z01" "${zip%.zip}.z02")
for v in "${volumes[@]}"; do [ -f "$v" ] || { echo "missing volume $v" >&2; exit 1; }; done

# The server ends when its input closes, with this script.
rm -rf "$home"; mkdir -p "$home"
coproc SERVER { exec /usr/bin/python3 "$BENCH_ROOT/tests/ftp/ftp_peer.py" ftp "$home" bench bench; }
read -r line <&"${SERVER[0]}"
port="${line#PORT }"
[ "$line" != "$port" ] || { echo "the FTP server did not start: $line" >&2; exit 1; }

copy=$(python3 "$BENCH_ROOT/bench/lib/measure.py" --inner ftp "<=1.2" "$runs" \
    -- "$BENCH_BUILD/bench/tb_ftpbench" copy "$tree" "$port" "$home" backup \
    -- bash "$BENCH_ROOT/bench/lib/timed.sh" 'rm -rf "$3/peer"' \
    'lftp -u bench,bench -p "$2" -e "set ftp:passive-mode on; set net:max-retries 1; mirror -R --no-perms \"$1\" /peer/backup; quit" 127.0.0.1' \
    "$tree" "$port" "$home")
archive=$(python3 "$BENCH_ROOT/bench/lib/measure.py" --inner ftp "<=1.2" "$runs" \
    -- "$BENCH_BUILD/bench/tb_ftpbench" archive "$zip" "$port" "$home" \
    -- bash "$BENCH_ROOT/bench/lib/timed.sh" 'rm -rf "$2/peer"' \
    'curl -s -S --ftp-create-dirs -T "{$3,$4,$5}" "ftp://bench:bench@127.0.0.1:$1/peer/"' \
    "$port" "$home" "${volumes[@]}")
exec {SERVER[1]}>&-
rm -rf "$home"

echo "plain copy of $files files:"
echo "$copy" | sed '$d'
echo "archive of 3 volumes of $volume MB:"
echo "$archive" | sed '$d'
python3 - "$(echo "$copy" | tail -1)" "$(echo "$archive" | tail -1)" <<'PY'
import re, sys
def ratio(line):
    return float(re.search(r"ratio=([0-9.]+)", line).group(1))
for line in sorted(sys.argv[1:], key=ratio):
    print(line)
PY
