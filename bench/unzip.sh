#!/usr/bin/env bash
# Extraction: our reader against Info-ZIP "unzip -q", both extracting the archive that
# "zip -r -6" makes of the generated tree of bench/zip.sh. ratio = our time / unzip's (goal <= 1.0).
# Usage: bench/run unzip [--quick]    (--quick: the 100 MB tree, under two minutes)
set -euo pipefail
# shellcheck source=zip.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/zip.sh"

unzipbench_main() {
    local scale=full runs=3
    [ "${1:-}" = "--quick" ] && scale=quick
    zipbench_build
    local base
    base=$(zipbench_data "$scale")
    local archive="/tmp/tb-bench-zip/$scale.zip" out="/tmp/tb-bench-zip/unzip-out"
    if [ ! -f "$archive" ] || [ "$archive" -ot "$base/.complete" ]; then
        rm -f "$archive"
        (cd "$base" && zip -q -r -6 "$archive" tree)
    fi
    echo "archive: $(du -h "$archive" | cut -f1) from $(du -sh "$base/tree" | cut -f1) ($scale)"

    local ours=() theirs=()
    for ((i = 1; i <= runs; i++)); do
        rm -rf "$out"
        theirs+=("$(zipbench_time unzip -q "$archive" -d "$out")")
        rm -rf "$out"
        ours+=("$(zipbench_time "$ZIPBENCH_TOOL" unzip "$archive" "$out")")
        diff -rq "$base/tree" "$out/tree" >/dev/null
        echo "run $i: unzip ${theirs[-1]} s, ours ${ours[-1]} s"
    done
    rm -rf "$out"
    local mo mu
    mo=$(zipbench_median "${ours[@]}")
    mu=$(zipbench_median "${theirs[@]}")
    echo "median time: ours $mo s, unzip -q $mu s"
    echo "unzip ratio=$(zipbench_divide "$mo" "$mu" 2) goal<=1.0"
}

unzipbench_main "$@"
