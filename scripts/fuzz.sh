#!/usr/bin/env bash
# Fuzzes every fuzz target for a bounded time each:
#   scripts/fuzz.sh [SECONDS] [NAME...]   (default 60 seconds, every target)
# Builds the fuzz preset (clang 14's libFuzzer with ASan and UBSan: Debian's
# clang and libclang-rt-14-dev) and runs each target named in
# build/fuzz/fuzzers.txt, one after another. The corpus each grows is kept in
# build/fuzz/corpus/NAME between runs, beside its seeds in fuzz/corpus/NAME,
# which the tests replay; an input that fails is written to
# build/fuzz/NAME-crash-*. Exits 1 when a target found a fault.
set -euo pipefail
seconds=${1:-60}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS] [NAME...]" >&2; exit 2; }
shift || true
QUORVEL_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$QUORVEL_ROOT"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

found=0
while read -r target seeds; do
    name=${target%_fuzzer}
    if [[ $# -gt 0 && ! " $* " == *" $name "* ]]; then
        continue
    fi
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus"
    echo "== $name for $seconds s"
    if ! "build/fuzz/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="build/fuzz/$name-" "$corpus" "$seeds"; then
        echo "== $name found a fault: build/fuzz/$name-crash-*" >&2
        found=1
    fi
done <build/fuzz/fuzzers.txt
exit $found
