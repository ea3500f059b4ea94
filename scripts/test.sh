#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs all their tests.
# Exits non-zero if anything failed to build or any test failed.
set -uo pipefail
QUORVEL_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$QUORVEL_ROOT"
source scripts/wine-env.sh

# A full run writes about 8 GiB into build/ (each Windows preset's build and
# its Wine prefix of 1.3 GiB, the npm consumers' tools, the release checks'
# rebuilds), and a first run 2 GiB of tools besides. A disk that fills up
# shows as unrelated failures (npm's, a compiler's "IO failure"), so say so
# first.
free_kib=$(df -Pk . | awk 'NR == 2 { print $4 }')
if [[ $free_kib =~ ^[0-9]+$ ]] && ((free_kib < 12 * 1024 * 1024)); then
    echo "test.sh: warning: $((free_kib / 1024)) MiB free on this disk; a full run needs about 12 GiB" >&2
fi

scripts/install-deps.sh || exit 1
# Zig, for the presets built with LLVM's libc++.
scripts/install-zig.sh >/dev/null || exit 1
trap stop_wine EXIT
mkdir -p build

# Zig's runtimes for the three presets it builds (on a new machine, two
# minutes of a core each) are built in the background, in time the presets
# before them leave unused: as an idle task, which any other takes the CPU
# from at once (else at the lowest priority, which still takes a share); a
# preset that needs them sooner waits for them.
low_priority=(nice -n 19)
if chrt --idle 0 true 2>/dev/null; then
    low_priority=(chrt --idle 0)
fi
"${low_priority[@]}" scripts/install-zig.sh --runtimes x86_64-windows-gnu aarch64-windows-gnu aarch64-linux-musl \
    </dev/null >build/zig-runtimes.log 2>&1 &
zig_runtimes=$!

# The arm64 root (made once per machine, seconds on a new one: mostly
# downloads) is prepared while the other presets build and test, and
# waited for before the ARM64 preset.
scripts/arm64-wine.sh setup </dev/null >build/arm64-setup.log 2>&1 &
arm64_setup=$!

# windows before windows-clang, windows-x86 and windows-libcxx: their tests
# compare their identifiers with the 64-bit GCC build's; native before wasm,
# whose tests compare the npm package's answers with the native hwid's.
# Of the two static Linux presets, the aarch64 one: the same toolchain and
# checks as linux-x86_64's, and its program run under QEMU too (each preset
# needs Zig's musl and libc++ built for its target, two minutes of a core).
presets=(native windows windows-clang windows-x86 windows-libcxx windows-arm64 linux-aarch64 wasm)
# Each preset is one workflow (CMakePresets.json): configured every time, so
# that an edited preset or cache variable takes effect, built, and tested.
# Its test preset writes CTest's log and JUnit file into the build folder;
# a Windows test that fails under Wine gets one more attempt there, so that
# a fault of Wine's own start-up does not fail the run, and the summary
# names every test that needed it.
# Every Windows build's Wine prefix is a copy of the first one made
# (cmake/wine-run.sh.in), instead of one wineboot per build.
export QUORVEL_WINE_PREFIX_TEMPLATE=$QUORVEL_ROOT/build/wineprefix-template
# Two tests more than there are cores: many tests spend part of their time
# waiting (for a Wine server's answer or start, for a bound to run out): on
# two cores the windows-x86 tests take 47 s three at a time, 40 s four at a
# time, and no less with more.
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(($(nproc) + 2))}
declare -A summary retried seconds
failed=0

# "N tests passed, M skipped of T" from the preset's JUnit file.
JunitSummary() {
    python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as ElementTree

suite = ElementTree.parse(sys.argv[1]).getroot()
total = int(suite.get("tests", 0))
failed = int(suite.get("failures", 0))
skipped = int(suite.get("skipped", 0)) + int(suite.get("disabled", 0))
if total == 0:
    print("No tests were found")
else:
    line = f"{total - failed - skipped} of {total} tests passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    for case in suite.iter("testcase"):
        if case.get("status") == "fail":
            print("  failed: " + case.get("name"))
PY
}

for preset in "${presets[@]}"; do
    started=$SECONDS
    workflow=$preset
    # ARM64 programs run in an emulated arm64 Debian with its Wine, made once
    # per machine; where it cannot be made, only the tests that start no
    # ARM64 program run, and the summary says why.
    note=
    if [[ $preset == windows-arm64 ]]; then
        wait "$arm64_setup"
        setup_status=$?
        cat build/arm64-setup.log
        case $setup_status in
        0) ;;
        77) workflow=windows-arm64-no-emulation
            note=" (no ARM64 program run: $(grep -m1 -o 'cannot run ARM64 programs here: .*' build/arm64-setup.log))" ;;
        *) failed=1 ;;
        esac
    fi
    junit="build/$preset/ctest-junit.xml"
    log="build/$preset/ctest.log"
    rm -f "$junit" "$log"
    if ! cmake --workflow --preset "$workflow"; then
        failed=1
    fi
    if [[ -f $junit ]]; then
        summary[$preset]="$(JunitSummary "$junit")$note"
        # The JUnit file keeps each test's last attempt; CTest's log keeps
        # every attempt.
        if [[ -f $log ]]; then
            retried[$preset]=$(sed -nE 's/^.*Test +#[0-9]+: ([^ ]+) \.+\*\*\*.*$/\1/p' "$log" |
                sort -u | paste -sd ' ')
        fi
    else
        failed=1
        summary[$preset]="build failed"
    fi
    seconds[$preset]=$((SECONDS - started))
done

# Its failure shows as the Zig presets' own; its log says more.
if ! wait "$zig_runtimes"; then
    echo "test.sh: Zig's runtimes were not built ahead: build/zig-runtimes.log" >&2
    tail -n 20 build/zig-runtimes.log >&2
fi

echo
echo "== Test summary"
for preset in "${presets[@]}"; do
    printf '%-14s %s (%d s)\n' "$preset" "${summary[$preset]:-not run}" "${seconds[$preset]:-0}"
    if [[ -n ${retried[$preset]:-} ]]; then
        printf '%-14s failed at least once: %s\n' "" "${retried[$preset]}"
    fi
done
exit $failed
