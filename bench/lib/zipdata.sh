# Shared by the archive benchmarks (zip, zip-text, unzip); needs common.sh.

# zipbench_data SCALE [text]: prints the folder holding "tree" (generated once per scale and kind,
# then reused). See zipdata.py for the two trees.
zipbench_data() {
    local scale="$1" kind="${2:-}" base="$BENCH_DATA/zip-$1"
    [ -n "$kind" ] && base="$BENCH_DATA/zip-$kind-$1"
    if [ ! -f "$base/.complete" ]; then
        rm -rf "$base"
        mkdir -p "$base/tree"
        python3 "$BENCH_ROOT/bench/lib/zipdata.py" "$base/tree" "$scale" $kind
        touch "$base/.complete"
    fi
    echo "$base"
}

# zipbench_versus_zip NAME GOAL BASE OUT: our writer at level 6 against "zip -r -6" on BASE/tree,
# alternating (measure.py, 3 runs each); the archives (OUT/ours.zip, OUT/zip.zip) are checked by
# our lister and "unzip -t". Prints the timings, both sizes and the size ratio (goal <= 1.01), and
# the "NAME ratio=" line last.
zipbench_versus_zip() {
    local name="$1" goal="$2" base="$3" out="$4"
    local tool="$BENCH_BUILD/storage/zip/tb_ziptool" timed="$BENCH_ROOT/bench/lib/timed.sh" result so sz
    result=$(python3 "$BENCH_ROOT/bench/lib/measure.py" --inner "$name" "$goal" 3 \
        -- bash "$timed" 'rm -f "$2"' 'cd "$1" && exec "$3" zip -l 6 "$2" tree' "$base" "$out/ours.zip" "$tool" \
        -- bash "$timed" 'rm -f "$2"' 'cd "$1" && exec zip -q -r -6 "$2" tree' "$base" "$out/zip.zip")
    so=$(stat -c %s "$out/ours.zip")
    sz=$(stat -c %s "$out/zip.zip")
    "$tool" list "$out/ours.zip" >/dev/null
    unzip -tq "$out/ours.zip" >/dev/null
    echo "size: ours $so, zip $sz bytes"
    echo "size ratio=$(awk -v a="$so" -v b="$sz" 'BEGIN { printf "%.4f", a / b }') goal<=1.01"
    echo "$result"
}

# The load while a benchmark runs (other work on the machine makes its figures noisy).
zipbench_load() {
    echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) cores"
}
