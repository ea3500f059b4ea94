#!/usr/bin/env bash
# Checks the built module's contract from its PE headers: PE32+ x86-64, the
# one export GenerateHwid by name, imports from Windows system DLLs only,
# ASLR (with high entropy) and DEP on, a version resource, no debug
# information in a release build, and an MSVC import library naming it.
set -u
dll=$1 msvc_lib=$2 triplet=$3 build_type=${4:-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

headers=$("$triplet-objdump" -p "$dll") || { echo "cannot read $dll"; exit 1; }

grep -q 'file format pei-x86-64' <<<"$headers" || fail "not an x86-64 PE image"
grep -qE '^Magic[[:space:]]+020b' <<<"$headers" || fail "not PE32+"

exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -nE 's/^[[:space:]]*\[ *[0-9]+\] (.*)$/\1/p')
[[ $exports == "GenerateHwid" ]] || fail "exports are '$exports', not just GenerateHwid"

allowed='^(kernel32|msvcrt|ole32|oleaut32|advapi32|user32|ntdll)\.dll$'
imports=$(grep -oE 'DLL Name: .*' <<<"$headers" | cut -d' ' -f3)
[[ -n $imports ]] || fail "no import table found"
for name in $imports; do
    grep -qiE "$allowed" <<<"$name" || fail "imports $name, which is not a Windows system DLL"
done

for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    grep -qE "^[[:space:]]+$flag\$" <<<"$headers" || fail "DllCharacteristics lack $flag"
done

sections=$("$triplet-objdump" -h "$dll")
grep -q ' \.rsrc ' <<<"$sections" || fail "no resource section (VERSIONINFO)"
if [[ $build_type == Release || $build_type == MinSizeRel ]]; then
    grep -q ' \.debug' <<<"$sections" && fail "a $build_type build carries debug sections"
    grep -qE 'symbols stripped' <<<"$headers" || fail "a $build_type build carries a symbol table"
fi

lib_symbols=$("$triplet-nm" "$msvc_lib" 2>&1)
grep -qE ' __imp_GenerateHwid$' <<<"$lib_symbols" || fail "$msvc_lib does not import GenerateHwid"

if [[ $failures -eq 0 ]]; then
    echo "module contract holds: $(basename "$dll") exports GenerateHwid, imports $(echo $imports)"
fi
exit $((failures > 0))
