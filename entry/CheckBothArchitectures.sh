#!/usr/bin/env bash
# The 32-bit and the 64-bit DLL give the same identifier on one machine: each
# build's hwid.exe, beside its own DLL, run under Wine in one prefix.
# Exits 77 (skipped) when the other build has not been made.
set -uo pipefail
runner=$1 exe=$2 other_exe=$3

if [[ ! -f $other_exe ]]; then
    echo "skipped: $other_exe is not built (build the other architecture's preset first)"
    exit 77
fi
# The COFF header's Machine field: 014c for i386, 8664 for x86-64.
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
    *) echo "FAIL: no i386 or x86-64 QuorvelHwidGenerator.dll beside $program"; exit 1 ;;
    esac
done
if [[ ${formats[0]} == "${formats[1]}" ]]; then
    echo "FAIL: both DLLs are ${formats[0]}: $other_exe is not the other architecture's build"
    exit 1
fi

identifiers=()
for program in "$exe" "$other_exe"; do
    if ! output=$("$runner" "$program" | tr -d '\r') || [[ ! $output =~ ^WIN[0-9]{20}(-[0-9]{20}){5}$ ]]; then
        echo "FAIL: $program printed '$output'"
        exit 1
    fi
    identifiers+=("$output")
done
if [[ ${identifiers[0]} != "${identifiers[1]}" ]]; then
    echo "FAIL: the DLLs disagree:"
    echo "  ${formats[0]}: ${identifiers[0]}"
    echo "  ${formats[1]}: ${identifiers[1]}"
    exit 1
fi
echo "${formats[0]} and ${formats[1]} give the same identifier: ${identifiers[0]}"
