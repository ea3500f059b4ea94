#!/usr/bin/env bash
# Fuzzes ParseHwid for a bounded time: scripts/fuzz.sh [SECONDS] (default 60).
# Needs clang (Debian's clang and libclang-rt-14-dev); the corpus it grows is
# kept in build/native/fuzz-corpus between runs, beside the seeds in
# fuzz/corpus, which the tests replay.
set -euo pipefail
seconds=${1:-60}
QUORVEL_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$QUORVEL_ROOT"
cmake --preset native >/dev/null
cmake --build --preset native --target parse_hwid_fuzzer
[[ -x build/native/bin/parse_hwid_fuzzer ]] || { echo "no fuzz target: is clang++ installed?" >&2; exit 2; }

# New inputs go to the build's corpus; the seeds in fuzz/corpus are read too.
corpus=build/native/fuzz-corpus
mkdir -p "$corpus"
build/native/bin/parse_hwid_fuzzer -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build/native/ "$corpus" fuzz/corpus
