# Shared by the benchmark scripts: a Release build of the project's drivers and a scratch folder.
BENCH_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BENCH_BUILD="$BENCH_ROOT/build-bench"
BENCH_DATA="${TMPDIR:-/tmp}/tarvel-bench"

bench_build() { # targets...
    bash "$BENCH_ROOT/tools/setup-deps.sh" --tests # the peer tools come with the test packages
    cmake -S "$BENCH_ROOT" -B "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release -DTB_BUILD_TESTS=OFF >/dev/null
    cmake --build "$BENCH_BUILD" -j"$(nproc)" --target "$@" >/dev/null
}
