#!/usr/bin/env bash
# Fuzzes every fuzz target for a bounded time each:
#   scripts/fuzz.sh [--windows] [SECONDS] [NAME...]   (default 60 seconds, every target)
# Builds the fuzz preset (clang 14's libFuzzer with ASan and UBSan: Debian's
# clang and libclang-rt-14-dev) and runs each target named in
# build/fuzz/fuzzers.txt, one after another. The corpus each grows is kept in
# build/fuzz/corpus/NAME between runs, beside its seeds in fuzz/corpus/NAME,
# which the tests replay; an input that fails is written to
# build/fuzz/NAME-crash-*.
# With --windows, the windows preset's targets too (build/windows/fuzzers.txt),
# which no engine here can build: under Wine, by their own main's random
# mutations of the seeds; an input that fails is written to
# build/windows/fuzz-NAME/crash-input.
# Exits 1 when a target found a fault.
set -euo pipefail
windows=no
if [[ ${1:-} == --windows ]]; then
    windows=yes
    shift
fi
seconds=${1:-60}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/fuzz.sh [--windows] [SECONDS] [NAME...]" >&2; exit 2; }
shift || true
QUORVEL_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$QUORVEL_ROOT"
source scripts/wine-env.sh

# Whether NAME is among the names asked for (all when none is).
Asked() {
    [[ ${#names[@]} -eq 0 || " ${names[*]} " == *" $1 "* ]]
}
names=("$@")

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
found=0
while read -r target seeds; do
    name=${target%_fuzzer}
    Asked "$name" || continue
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus"
    echo "== $name for $seconds s"
    if ! "build/fuzz/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="build/fuzz/$name-" "$corpus" "$seeds"; then
        echo "== $name found a fault: build/fuzz/$name-crash-*" >&2
        found=1
    fi
done <build/fuzz/fuzzers.txt

if [[ $windows == yes ]]; then
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target quorvel_fuzzers
    trap stop_wine EXIT
    while read -r target seeds; do
        name=${target%_fuzzer}
        Asked "$name" || continue
        folder=build/windows/fuzz-$name
        mkdir -p "$folder"
        echo "== $name for $seconds s, under Wine"
        if ! (cd "$folder" && ../wine-run.sh "../bin/$target.exe" -max_total_time="$seconds" "$seeds"); then
            echo "== $name found a fault: $folder/crash-input" >&2
            found=1
        fi
    done <build/windows/fuzzers.txt
fi
exit $found
