#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs all their tests.
# Exits non-zero if anything failed to build or any test failed.
set -uo pipefail
QUORVEL_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$QUORVEL_ROOT"
source scripts/wine-env.sh

scripts/install-deps.sh || exit 1
# Zig, for the presets built with LLVM's libc++.
scripts/install-zig.sh >/dev/null || exit 1
trap stop_wine EXIT

# windows before windows-clang, windows-x86 and windows-libcxx: their tests
# compare their identifiers with the 64-bit GCC build's; native before wasm,
# whose tests compare the npm package's answers with the native hwid's.
# Of the two static Linux presets, the aarch64 one: the same toolchain and
# checks as linux-x86_64's, and its program run under QEMU too (each preset
# compiles Zig's musl and libc++ on first use, two minutes on two cores).
presets=(native windows windows-clang windows-x86 windows-libcxx windows-arm64 linux-aarch64 wasm)
jobs=$(nproc)
declare -A summary retried seconds
failed=0
for preset in "${presets[@]}"; do
    started=$SECONDS
    log="build/$preset/ctest.log"
    # A Windows test that fails under Wine gets one more attempt, so that a
    # fault of Wine's own start-up does not fail the run. Both attempts'
    # output stays in the log, and the summary names every test that needed
    # the second one.
    repeat=()
    [[ $preset == windows* ]] && repeat=(--repeat until-pass:2)
    # ARM64 programs run in an emulated arm64 Debian with its Wine, made once
    # per machine; where it cannot be made, only the tests that start no
    # ARM64 program run, and the summary says why.
    only=()
    if [[ $preset == windows-arm64 ]]; then
        scripts/arm64-wine.sh setup 2>&1 | tee "build/arm64-setup.log"
        case ${PIPESTATUS[0]} in
        0) ;;
        77) only=(-R '^(dll\.ModuleContract|release\.Reproducible)$') ;;
        *) failed=1 ;;
        esac
    fi
    # Always configured: an edited preset or cache variable takes effect.
    if cmake --preset "$preset" && cmake --build --preset "$preset"; then
        ctest --preset "$preset" -j "$jobs" "${repeat[@]}" "${only[@]}" 2>&1 | tee "$log"
        if [[ ${PIPESTATUS[0]} -ne 0 ]]; then
            failed=1
        fi
        summary[$preset]=$(grep -E 'tests passed|No tests were found' "$log" | tail -n 1)
        if [[ ${#only[@]} -gt 0 ]]; then
            summary[$preset]+=" (no ARM64 program run: $(grep -m1 -o 'cannot run ARM64 programs here: .*' build/arm64-setup.log))"
        fi
        retried[$preset]=$(sed -nE 's/^.*Test +#[0-9]+: ([^ ]+) \.+\*\*\*.*$/\1/p' "$log" |
            sort -u | paste -sd ' ')
    else
        failed=1
        summary[$preset]="build failed"
    fi
    seconds[$preset]=$((SECONDS - started))
done

echo
echo "== Test summary"
for preset in "${presets[@]}"; do
    printf '%-14s %s (%d s)\n' "$preset" "${summary[$preset]:-not run}" "${seconds[$preset]:-0}"
    if [[ -n ${retried[$preset]:-} ]]; then
        printf '%-14s failed at least once: %s\n' "" "${retried[$preset]}"
    fi
done
exit $failed
