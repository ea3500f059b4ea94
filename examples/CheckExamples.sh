#!/usr/bin/env bash
# Builds the examples for one language from the documents themselves (README
# and docs/, as one --readme list of paths joined by ':') and,
# where this machine can, runs them under Wine against the built DLL:
#   CheckExamples.sh c      --readme README --scratch DIR [--runner WINE_RUNNER] --dll DLL --lib-dir DIR
#                           --include-dir DIR --c-compiler CC
#   CheckExamples.sh rust   --readme README --scratch DIR [--runner WINE_RUNNER] --dll DLL --lib-dir DIR
#                           --rustc RUSTC --linker CC
#   CheckExamples.sh csharp --readme README --scratch DIR --mcs MCS
#   CheckExamples.sh python --readme README --scratch DIR --python PYTHON
set -uo pipefail
usage() { echo "usage: $0 c|rust|csharp|python --readme README --scratch DIR [options]" >&2; exit 2; }
[[ $# -ge 1 ]] || usage
language=$1
shift
readme= scratch= runner= dll= libdir= includedir= cc= rustc= linker= mcs= python=
source "$(dirname "${BASH_SOURCE[0]}")/../tests/options.sh"
ReadOptions --readme=readme --scratch=scratch --runner=runner --dll=dll --lib-dir=libdir --include-dir=includedir --c-compiler=cc --rustc=rustc --linker=linker --mcs=mcs --python=python -- "$@"
runner=(${runner:+"$runner"})
[[ -n $readme && -n $scratch ]] || usage
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$scratch"
mkdir -p "$scratch"

# Writes example NAME to FILE from the first of the documents that has it,
# or fails the check.
IFS=: read -ra documents <<<"$readme"
Extract() {
    local document
    for document in "${documents[@]}"; do
        "$here/ExtractExample.sh" "$document" "$1" >"$2" 2>/dev/null && return 0
    done
    fail "no example '$1' in ${documents[*]}"
    return 1
}

RequireTool() {
    command -v "$1" >/dev/null || { echo "FAIL: $1 not found: install $2"; exit 1; }
}

# Runs a Windows program under Wine; expects an identifier on stdout and
# exit 0, and leaves it in $identifier.
ExpectIdentifier() {
    local output code
    identifier=
    output=$("${runner[@]}" "$1" 2>"$scratch/stderr" | tr -d '\r')
    code=$?
    if [[ $code -ne 0 || ! $output =~ ^WIN[0-9]{20}(-[0-9]{20}){5}$ ]]; then
        fail "$(basename "$1") exited $code, printing '$output', stderr '$(cat "$scratch/stderr")'"
        return 1
    fi
    identifier=$output
}

# Runs a Windows program under Wine; expects exit 1, nothing on stdout and
# MESSAGE on stderr.
ExpectRefusal() {
    local exe=$1 message=$2 output code
    output=$("${runner[@]}" "$exe" 2>"$scratch/stderr" | tr -d '\r')
    code=$?
    if [[ $code -ne 1 || -n $output ]] || ! grep -qF "$message" "$scratch/stderr"; then
        fail "$exe: exit $code, stdout '$output', stderr '$(cat "$scratch/stderr")', expected exit 1 and '$message'"
    fi
}

# Runs a Windows program under Wine with WMI switched off (Wine refuses its
# locator with E_ACCESSDENIED): expects exit 1, nothing on stdout and TEXT
# on stderr, which names the reason the call left as its last error.
ExpectReasonWithoutWmi() {
    local exe=$1 text=$2 output code
    [[ ${#runner[@]} -gt 0 ]] || return 0
    output=$(WINEDEBUG=-all WINEDLLOVERRIDES=wbemprox=d "${runner[@]}" "$exe" 2>"$scratch/stderr" | tr -d '\r')
    code=$?
    if [[ $code -ne 1 || -n $output ]] || ! grep -qF "$text" "$scratch/stderr"; then
        fail "$(basename "$exe") without WMI: exit $code, stdout '$output', stderr '$(cat "$scratch/stderr")', expected exit 1 and '$text'"
    fi
}

case $language in
c)
    # The MinGW import library by its path: after -static, GNU ld's
    # -lQuorvelHwidGenerator takes the MSVC-style QuorvelHwidGenerator.lib
    # and lld's finds nothing.
    flags=(-std=c11 -Wall -Wextra -Werror -I"$includedir" -static)
    mkdir -p "$scratch/app" "$scratch/no-dll" "$scratch/no-export"
    cp "$dll" "$scratch/app/"
    Extract c-import "$scratch/import.c" &&
        "$cc" "${flags[@]}" "$scratch/import.c" "$libdir/libQuorvelHwidGenerator.dll.a" -o "$scratch/app/import.exe" ||
        fail "the import-library example does not build"
    Extract c-runtime "$scratch/runtime.c" &&
        "$cc" "${flags[@]}" "$scratch/runtime.c" -o "$scratch/app/runtime.exe" ||
        fail "the run-time loading example does not build"
    Extract c-retry "$scratch/retry.c" &&
        "$cc" "${flags[@]}" "$scratch/retry.c" "$libdir/libQuorvelHwidGenerator.dll.a" -o "$scratch/app/retry.exe" ||
        fail "the retrying example does not build"
    [[ $failures -eq 0 ]] || exit 1
    ExpectIdentifier "$scratch/app/import.exe" && imported=$identifier &&
        ExpectIdentifier "$scratch/app/runtime.exe" && [[ $identifier != "$imported" ]] &&
        fail "the examples disagree: import library '$imported', run-time loading '$identifier'"
    ExpectIdentifier "$scratch/app/retry.exe" && [[ $identifier != "$imported" ]] &&
        fail "the examples disagree: import library '$imported', retrying '$identifier'"

    # Each reads the reason of a 0; the retrying one stops at a lasting one.
    ExpectReasonWithoutWmi "$scratch/app/import.exe" "no identifier: 0x80070005"
    ExpectReasonWithoutWmi "$scratch/app/runtime.exe" "no identifier: 0x80070005"
    ExpectReasonWithoutWmi "$scratch/app/retry.exe" "no identifier: 0x80070005 (lasting)"

    # What the run-time example does without the DLL beside it, and with a
    # DLL of that name that lacks the export.
    cp "$scratch/app/runtime.exe" "$scratch/no-dll/"
    ExpectRefusal "$scratch/no-dll/runtime.exe" "cannot load QuorvelHwidGenerator.dll"
    cp "$scratch/app/runtime.exe" "$scratch/no-export/"
    echo 'int ReturnZero(void) { return 0; }' >"$scratch/no-export.c"
    "$cc" -shared "$scratch/no-export.c" -o "$scratch/no-export/QuorvelHwidGenerator.dll" &&
        ExpectRefusal "$scratch/no-export/runtime.exe" "has no GenerateHwid"
    ;;
rust)
    RequireTool "$rustc" "Debian's rustc and libstd-rust-dev-windows"
    mkdir -p "$scratch/app"
    cp "$dll" "$scratch/app/"
    Extract rust "$scratch/main.rs" &&
        "$rustc" --edition 2021 --target x86_64-pc-windows-gnu -C linker="$linker" -D warnings \
            -L "$libdir" "$scratch/main.rs" -o "$scratch/app/hwid-rust.exe" ||
        fail "the Rust example does not build"
    [[ $failures -eq 0 ]] && ExpectIdentifier "$scratch/app/hwid-rust.exe" &&
        ExpectReasonWithoutWmi "$scratch/app/hwid-rust.exe" "no identifier: 0x80070005"
    ;;
csharp)
    RequireTool "$mcs" "mono-mcs"
    # Mono cannot run under Wine here: compiled as the C# 7 it promises.
    for example in csharp-short csharp csharp-by-architecture; do
        Extract "$example" "$scratch/$example.cs" &&
            "$mcs" -langversion:7 -warnaserror+ -target:exe -out:"$scratch/$example.exe" "$scratch/$example.cs" ||
            fail "the C# example '$example' does not compile as C# 7"
    done
    ;;
python)
    RequireTool "$python" "python3"
    # ctypes.WinDLL exists only on Windows: compiled, not run.
    Extract python "$scratch/hwid.py" &&
        "$python" -c 'import py_compile, sys; py_compile.compile(sys.argv[1], doraise=True)' "$scratch/hwid.py" ||
        fail "the Python example does not compile"
    ;;
*)
    echo "unknown language '$language'"
    exit 1
    ;;
esac

[[ $failures -eq 0 ]] && echo "the documents' $language examples work"
exit $((failures > 0))
