#!/usr/bin/env bash
# Two builds of the DLL give the same identifier on one machine: each build's
# hwid.exe, beside its own DLL, run in turn with the same runner (under Wine,
# in one prefix). The two DLLs are of the same architecture (another
# compiler's build) or of different ones (the other architecture's build).
# The other build's program runs with its own runner where it needs another
# Wine (ARM64 and x64). Exits 77 (skipped) when the other build has not been
# made or a runner cannot run its program here.
#
# Under Wine an ARM64 DLL's processor field differs from an x64 one's: arm64
# Wine reads the processor's name with x86's CPUID instruction, which ARM64
# lacks, and reports it empty. On Windows both read the same WMI service. So
# between ARM64 and another architecture the processor field is left out,
# and the test says so; every other field must be the same.
#
#   CheckSameIdentifier.sh --program HWID_EXE --other-program HWID_EXE --architectures same|different
#                          [--runner WINE_RUNNER] [--other-runner WINE_RUNNER]
set -uo pipefail
usage() {
    echo "usage: $0 --program HWID_EXE --other-program HWID_EXE --architectures same|different" \
        "[--runner WINE_RUNNER] [--other-runner WINE_RUNNER]" >&2
    exit 2
}
runner= other_runner= exe= other_exe= architectures=
source "$(dirname "${BASH_SOURCE[0]}")/../options.sh"
ReadOptions --runner=runner --other-runner=other_runner --program=exe --other-program=other_exe --architectures=architectures -- "$@"
runner=(${runner:+"$runner"})
other_runner=(${other_runner:+"$other_runner"})
[[ -n $exe && -n $other_exe && $architectures =~ ^(same|different)$ ]] || usage

if [[ ! -f $other_exe ]]; then
    echo "skipped: $other_exe is not built (build that preset first)"
    exit 77
fi
[[ ${#other_runner[@]} -gt 0 ]] || other_runner=("${runner[@]}")
# The COFF header's Machine field: 014c for i386, 8664 for x86-64, aa64 for ARM64.
MachineOf() {
    local pe_offset
    pe_offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
    od -An -tx2 -j$((pe_offset + 4)) -N2 "$1" | tr -d ' '
}
formats=()
for program in "$exe" "$other_exe"; do
    case $(MachineOf "$(dirname "$program")/QuorvelHwidGenerator.dll") in
    014c) formats+=(x86) ;;
    8664) formats+=(x64) ;;
    aa64) formats+=(ARM64) ;;
    *) echo "FAIL: no i386, x86-64 or ARM64 QuorvelHwidGenerator.dll beside $program"; exit 1 ;;
    esac
done
if [[ $architectures == different && ${formats[0]} == "${formats[1]}" ]]; then
    echo "FAIL: both DLLs are ${formats[0]}: $other_exe is not the other architecture's build"
    exit 1
elif [[ $architectures == same && ${formats[0]} != "${formats[1]}" ]]; then
    echo "FAIL: the DLLs are ${formats[0]} and ${formats[1]}: $other_exe is not a build of this architecture"
    exit 1
fi

identifiers=()
for program in "$exe" "$other_exe"; do
    if [[ $program == "$exe" ]]; then
        output=$("${runner[@]}" "$program" | tr -d '\r')
    else
        output=$("${other_runner[@]}" "$program" | tr -d '\r')
    fi
    code=${PIPESTATUS[0]}
    if [[ $code -eq 77 ]]; then
        echo "skipped: $program cannot run here"
        exit 77
    elif [[ $code -ne 0 || ! $output =~ ^WIN[0-9]{20}(-[0-9]{20}){5}$ ]]; then
        echo "FAIL: $program printed '$output'"
        exit 1
    fi
    identifiers+=("$output")
done
if [[ ${formats[0]} != "${formats[1]}" && " ${formats[*]} " == *" ARM64 "* ]]; then
    # The processor field, from offset 45: left out (see above).
    echo "the processor field is not compared: arm64 Wine reports no processor name"
    echo "  ${formats[0]}: ${identifiers[0]:45:20}, ${formats[1]}: ${identifiers[1]:45:20}"
    for index in 0 1; do
        identifiers[index]=${identifiers[index]:0:45}....................${identifiers[index]:65}
    done
fi
if [[ ${identifiers[0]} != "${identifiers[1]}" ]]; then
    echo "FAIL: the DLLs disagree:"
    echo "  ${formats[0]}, $(dirname "$exe"): ${identifiers[0]}"
    echo "  ${formats[1]}, $(dirname "$other_exe"): ${identifiers[1]}"
    exit 1
fi
echo "both DLLs (${formats[0]} and ${formats[1]}) give ${identifiers[0]}"
