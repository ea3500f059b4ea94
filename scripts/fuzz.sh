#!/usr/bin/env bash
# Fuzzes ParseHwid for a bounded time: scripts/fuzz.sh [SECONDS] (default 60).
# Needs clang (Debian's clang and libclang-rt-14-dev); the corpus is kept in
# build/native/fuzz-corpus between runs.
set -euo pipefail
seconds=${1:-60}
QUORVEL_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$QUORVEL_ROOT"
{ [[ -f build/native/CMakeCache.txt ]] || cmake --preset native; } >/dev/null
cmake --build --preset native --target parse_hwid_fuzzer
[[ -x build/native/bin/parse_hwid_fuzzer ]] || { echo "no fuzz target: is clang++ installed?" >&2; exit 2; }

corpus=build/native/fuzz-corpus
mkdir -p "$corpus"
printf 'WIN14695981039346656037-14695981039346656037-14695981039346656037-14695981039346656037-14695981039346656037-14695981039346656037' >"$corpus/seed-valid"
printf 'WIN1469598103934665603' >"$corpus/seed-short"
build/native/bin/parse_hwid_fuzzer -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build/native/ "$corpus"
