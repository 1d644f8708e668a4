#!/usr/bin/env bash
# Packs and parses a backup's file list of 1,000,000 records (100,000 with --quick); the ratio is
# our parse time over splitting the same text into lines with Qt's plain splitter, same process,
# alternating runs, medians. Peak memory of the process is printed too.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
count=1000000; runs=5
[ "${1:-}" = "--quick" ] && { count=100000; runs=3; }
build="$root/build-bench-filelist"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTB_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tb_filelist_bench -j"$(nproc)" >/dev/null
out="$("$build/codec/bench/tb_filelist_bench" "$count" "$runs")"
echo "$out" | grep -v '^ratio='
ratio="$(echo "$out" | sed -n 's/^ratio=//p')"
echo "filelist ratio=$ratio goal<=3"
