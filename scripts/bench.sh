#!/usr/bin/env bash
# Builds and runs the benchmarks: the identifier natively (Google Benchmark),
# then GenerateHwid against plain WMI, the 10,000-call soak and 1,000 load,
# call, unload cycles under Wine.
# Prints figures only. Extra arguments go to the Wine benchmark
# (--pairs N, --soak N, --cycles N).
set -euo pipefail
QUORVEL_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$QUORVEL_ROOT"
source scripts/wine-env.sh

scripts/install-deps.sh
for preset in native windows; do
    cmake --preset "$preset" >/dev/null
done
cmake --build --preset native --target identifier_benchmark >/dev/null
cmake --build --preset windows --target hwid_benchmark >/dev/null
trap stop_wine EXIT

echo "== Identifier, native (Google Benchmark)"
build/native/bin/identifier_benchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
echo
echo "== GenerateHwid under Wine"
build/windows/wine-run.sh build/windows/bin/hwid_benchmark.exe "$@"
