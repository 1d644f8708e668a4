#!/usr/bin/env bash
# Archive building of text only: our writer at level 6 against Info-ZIP "zip -r -6" on a generated
# tree of about 600 MB of small text files and compressible logs, one of them 200 MB (which must
# keep every core busy by itself). ratio = zip's time / ours (goal >= 3.0); our archive must be at
# most 1% larger than zip's.
# Usage: bench/run zip-text [--quick]   (--quick: a tenth of the tree, under two minutes)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/zipdata.sh"

scale=full
[ "${1:-}" = "--quick" ] && scale=quick
bench_build tb_ziptool
base=$(zipbench_data "$scale" text)
out="$BENCH_DATA/zip-text-out"
rm -rf "$out"
mkdir -p "$out"
echo "data: $(du -sh "$base/tree" | cut -f1) in $(find "$base/tree" -type f | wc -l) files, largest $(find "$base/tree" -type f -printf '%s\n' | sort -n | tail -1) bytes ($scale)"
zipbench_load
result=$(zipbench_versus_zip zip-text ">=3.0" "$base" "$out")
zipbench_load
rm -rf "$out"
echo "$result"
