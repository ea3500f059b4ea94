#!/usr/bin/env bash
# Checks the built module's contract from its PE headers: PE32+ x86-64,
# PE32+ ARM64 (read with llvm-objdump, as binutils cannot) or PE32 i386, the one export GenerateHwid by name, exactly the system imports
# the README names for the toolchain, ASLR (with high entropy on x64) and DEP
# on, a version resource, no debug information and no symbol table in a
# release build (a PDB it names, by file name only), on x86 a __stdcall
# export (it returns with "ret 4"), and import libraries naming it as a host
# compiled with the public header looks for it.
#
#   CheckModule.sh --architecture x64|x86|ARM64 --module DLL --msvc-import-library LIB
#                  [--mingw-import-library LIB] --objdump OBJDUMP --nm NM
#                  --readme README.md --built-with MinGW-w64|MSVC [--build-type CONFIG]
set -u
usage() {
    echo "usage: $0 --architecture x64|x86|ARM64 --module DLL --msvc-import-library LIB [--mingw-import-library LIB]" \
        "--objdump OBJDUMP --nm NM --readme README.md --built-with MinGW-w64|MSVC [--build-type CONFIG]" >&2
    exit 2
}
architecture= dll= msvc_lib= mingw_lib= objdump= nm= readme= toolchain= build_type=
source "$(dirname "${BASH_SOURCE[0]}")/../options.sh"
ReadOptions --architecture=architecture --module=dll --msvc-import-library=msvc_lib --mingw-import-library=mingw_lib --objdump=objdump --nm=nm --readme=readme --built-with=toolchain --build-type=build_type -- "$@"
[[ -n $architecture && -n $dll && -n $msvc_lib && -n $objdump && -n $nm && -n $readme &&
    -n $toolchain ]] || usage
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

headers=$("$objdump" -p "$dll") || { echo "cannot read $dll"; exit 1; }

case $architecture in
x64)
    format=pei-x86-64 magic='020b' flags='DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT' import_symbol=__imp_GenerateHwid
    ;;
x86)
    format=pei-i386 magic='010b' flags='DYNAMIC_BASE NX_COMPAT' import_symbol=__imp__GenerateHwid@4
    ;;
ARM64)
    format=coff-arm64 magic='020b' flags='DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT' import_symbol=__imp_GenerateHwid
    ;;
*)
    echo "unknown architecture '$architecture'"
    exit 1
    ;;
esac
grep -q "file format $format\$" <<<"$headers" || fail "not a $format image"
grep -qE "^Magic[[:space:]]+$magic" <<<"$headers" || fail "optional header magic is not $magic"

if [[ $architecture == ARM64 ]]; then
    # llvm-objdump: "Ordinal RVA Name" rows under "Export Table:".
    exports=$(sed -n '/^Export Table:/,/^$/p' <<<"$headers" | sed -nE 's/^[[:space:]]+[0-9]+[[:space:]]+0x[0-9a-f]+[[:space:]]+(.*)$/\1/p')
else
    exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -nE 's/^[[:space:]]*\[ *[0-9]+\] (.*)$/\1/p')
fi
[[ $exports == "GenerateHwid" ]] || fail "exports are '$exports', not just GenerateHwid"

# The README's sentence "Built with MinGW-w64, it imports `A`, `B` ... and
# nothing else." is the contract.
documented=$(grep -oE "Built with $toolchain, it imports [^.]*" "$readme" | grep -oE '`[A-Za-z0-9_]+`' | tr -d '`' |
    tr 'A-Z' 'a-z' | sed 's/$/.dll/' | sort | paste -sd ' ')
[[ -n $documented ]] || fail "the README names no imports for $toolchain"
imports=$(grep -oE 'DLL Name: .*' <<<"$headers" | cut -d' ' -f3)
actual=$(tr 'A-Z' 'a-z' <<<"$imports" | sort | paste -sd ' ')
[[ $actual == "$documented" ]] || fail "imports '$actual', but the README names '$documented'"

for flag in $flags; do
    grep -qE "^[[:space:]]+$flag\$" <<<"$headers" || fail "DllCharacteristics lack $flag"
done

sections=$("$objdump" -h "$dll")
grep -q ' \.rsrc ' <<<"$sections" || fail "no resource section (VERSIONINFO)"
if [[ $build_type == Release || $build_type == MinSizeRel ]]; then
    grep -q ' \.debug' <<<"$sections" && fail "a $build_type build carries debug sections"
    # lld does not set the "local symbols stripped" flag: read the table itself.
    # llvm-objdump prints an empty "SYMBOL TABLE:" instead of "no symbols".
    "$objdump" -t "$dll" | grep -qx 'no symbols' ||
        ! "$objdump" -t "$dll" | sed '1,/^SYMBOL TABLE:$/d' | grep -q . ||
        fail "a $build_type build carries a symbol table"
fi
# A PDB is named by file name: the build folder's path means nothing on a
# host, and says where the vendor built it.
pdb=$(sed -nE 's/^\(format RSDS .* pdb (.*)\)$/\1/p' <<<"$headers")
if [[ $pdb == */* || $pdb == *\\* ]]; then
    fail "the module names its PDB by the path '$pdb'"
fi

if [[ $architecture == x86 ]]; then
    # The first return after the export's entry point: __stdcall pops the
    # one pointer argument, __cdecl leaves it to the caller.
    image_base=$(sed -nE 's/^ImageBase[[:space:]]+([0-9a-f]+)$/\1/p' <<<"$headers")
    rva=$(sed -n '/Export Address Table --/,/^$/p' <<<"$headers" | sed -nE 's/^[[:space:]]*\[ *0\] \+base\[ *1\] +([0-9a-f]+) Export RVA$/\1/p')
    if [[ -z $image_base || -z $rva ]]; then
        fail "cannot find GenerateHwid's address"
    else
        start=$((0x$image_base + 0x$rva))
        first_return=$("$objdump" -d --start-address=$start --stop-address=$((start + 4096)) "$dll" |
            grep -m1 -oE '[[:space:]]ret[[:space:]]*.*$' | tr -s ' \t' ' ' | sed 's/^ //; s/ $//')
        [[ $first_return == 'ret $0x4' ]] || fail "GenerateHwid returns with '$first_return', not 'ret \$0x4' (__stdcall)"
    fi
fi

for lib in "$msvc_lib" ${mingw_lib:+"$mingw_lib"}; do
    "$nm" "$lib" 2>/dev/null | awk '{print $NF}' | grep -qxF "$import_symbol" ||
        fail "$lib does not define $import_symbol"
done

if [[ $failures -eq 0 ]]; then
    echo "module contract holds: $(basename "$dll") ($architecture) exports GenerateHwid, imports $(echo $imports)"
fi
exit $((failures > 0))
