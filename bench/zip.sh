#!/usr/bin/env bash
# Archive building: our writer at level 6 against Info-ZIP "zip -r -6" on a generated 1 GB tree of
# small text files, large compressible logs and incompressible data; 7-Zip's "7z a -tzip -mx=5
# -mmt=2" is timed too for reference. ratio = zip's time / ours (goal >= 1.7); our archive must be
# at most 1% larger than zip's.
# Usage: bench/run zip [--quick]      (--quick: a 100 MB tree, under two minutes)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/zipdata.sh"

zipbench_main() {
    local scale=full
    [ "${1:-}" = "--quick" ] && scale=quick
    bench_build tb_ziptool
    local base out timed="$BENCH_ROOT/bench/lib/timed.sh"
    base=$(zipbench_data "$scale")
    out="$BENCH_DATA/zip-out"
    rm -rf "$out"
    mkdir -p "$out"
    echo "data: $(du -sh "$base/tree" | cut -f1) in $(find "$base/tree" -type f | wc -l) files ($scale)"

    # 7-Zip is only a reference (and slow at this setting): it is timed once.
    local seven
    seven=$(bash "$timed" 'rm -f "$2"' 'cd "$1" && exec 7z a -tzip -mx=5 -mmt=2 "$2" tree' "$base" "$out/7z.zip")
    echo "7z -mx=5 -mmt=2 (one run): ${seven#seconds=} s, $(stat -c %s "$out/7z.zip") bytes"
    zipbench_versus_zip zip ">=1.7" "$base" "$out"
    rm -rf "$out"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    zipbench_main "$@"
fi
