#!/usr/bin/env bash
# The release package: an install right after building hwid alone, with no
# debug files in it; README.txt (for the package's own architecture and
# files), LICENSE, THIRD-PARTY-NOTICES.txt, BUILDINFO.txt and
# sbom.cdx.json in the install tree and the ZIP, checksum files that
# sha256sum -c accepts, notices that name every component and carry each
# Debian copyright file byte for byte, shipped binaries without debug
# information and a symbols ZIP whose debug files (DWARF and PDB) are theirs, and the
# README's example, built against the ZIP and run under Wine. Then the
# notices step on its own, on toolchains it has no notices for and with a
# copyright file missing.
#
#   CheckPackage.sh --build-dir DIR --scratch DIR --cxx-compiler CXX --c-compiler CC
#                   --runner WINE_RUNNER --source-dir DIR --binutils-prefix PREFIX
#                   [--cxx-runtime libstdc++|libc++]
#
# libc++ is the build by Zig, whose notices come from the licence files in
# Zig's package (AssembleLlvmRuntimeNotices.cmake), and whose symbols ZIP
# holds the PDBs alone (its objects carry no debug information).
set -u
usage() {
    echo "usage: $0 --build-dir DIR --scratch DIR --cxx-compiler CXX --c-compiler CC" \
        "--runner WINE_RUNNER --source-dir DIR --binutils-prefix PREFIX [--cxx-runtime libstdc++|libc++]" >&2
    exit 2
}
build_dir= scratch= cxx_compiler= c_compiler= runner= source_dir= binutils= cxx_runtime=libstdc++
source "$(dirname "${BASH_SOURCE[0]}")/../options.sh"
ReadOptions --build-dir=build_dir --scratch=scratch --cxx-compiler=cxx_compiler --c-compiler=c_compiler --runner=runner --source-dir=source_dir --binutils-prefix=binutils --cxx-runtime=cxx_runtime -- "$@"
[[ -n $build_dir && -n $scratch && -n $cxx_compiler && -n $c_compiler && -n $runner &&
    -n $source_dir && -n $binutils && ($cxx_runtime == libstdc++ || $cxx_runtime == libc++) ]] || usage
rm -rf "$scratch"
mkdir -p "$scratch"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# As scripts/hwid.sh leaves the build (hwid and the DLL built, nothing
# else asked for), the package installs: the records are built with them.
rm -f "$build_dir/BUILDINFO.txt" "$build_dir/THIRD-PARTY-NOTICES.txt"
cmake --build "$build_dir" --target hwid >"$scratch/hwid-build.log" 2>&1 ||
    { echo "FAIL: cmake --build --target hwid failed: $(tail -n 5 "$scratch/hwid-build.log")"; exit 1; }
cmake --install "$build_dir" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 ||
    { echo "FAIL: install after building hwid alone failed: $(tail -n 5 "$scratch/install.log")"; exit 1; }
# A plain install leaves the debug files out: they are the symbols component's.
debug_files=$(cd "$scratch/prefix" && find . -name '*.debug' -o -name '*.pdb' | paste -sd ' ')
[[ -z $debug_files ]] || fail "a plain install puts debug files into the package's tree: $debug_files"
(cd "$build_dir" && cpack -G ZIP -B "$scratch/package" >/dev/null) || { echo "FAIL: cpack failed"; exit 1; }
zips=("$scratch/package/"*.zip)
zip=$(ls "$scratch/package/"*.zip | grep -v -- '-symbols\.zip$')
symbols_zip=${zip%.zip}-symbols.zip
archives=("$zip")
[[ ${#zips[@]} -eq 2 && -f $symbols_zip ]] ||
    { echo "FAIL: cpack made ${zips[*]}, not a package and its symbols ZIP"; exit 1; }
archives+=("$symbols_zip")
for archive in "${archives[@]}"; do
    (cd "$scratch/package" && sha256sum -c "$(basename "$archive").sha256") >/dev/null 2>&1 ||
        fail "sha256sum -c rejects $(basename "$archive").sha256"
done

# Whoever packs, every entry records uid and gid 0 (the Info-ZIP Unix field
# libarchive writes), in its local header and in the central directory.
for archive in "${archives[@]}"; do
    python3 - "$archive" <<'PY' || fail "$(basename "$archive") records a packing user's uid or gid"
import struct, sys, zipfile
data = open(sys.argv[1], "rb").read()
def ids(extra):
    while len(extra) >= 4:
        field, size = struct.unpack_from("<HH", extra)
        if field == 0x7875:
            yield extra[4:4 + size]
        extra = extra[4 + size:]
found = []
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
    local = data[info.header_offset + 30 + name_length:][:extra_length]
    found += list(ids(info.extra)) + list(ids(local))
sys.exit(0 if found and all(field == b"\x01\x04\0\0\0\0\x04\0\0\0\0" for field in found) else 1)
PY
done

mkdir -p "$scratch/unpacked" "$scratch/symbols"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip")
[[ ! -f $symbols_zip ]] || (cd "$scratch/symbols" && cmake -E tar xf "$symbols_zip")
for file in README.txt LICENSE THIRD-PARTY-NOTICES.txt BUILDINFO.txt sbom.cdx.json; do
    [[ -f $scratch/prefix/$file ]] || fail "$file is not installed"
    [[ -f $scratch/unpacked/$file ]] || fail "$file is not in the ZIP"
done
# The licence as the repository has it, byte for byte.
cmp -s "$source_dir/LICENSE" "$scratch/unpacked/LICENSE" || fail "the ZIP's LICENSE is not the repository's"

# README.txt: for this package's architecture, and the symbols ZIP named
# only where there is one.
readme=$scratch/unpacked/README.txt
case $zip in
*-win64.zip) platform="64-bit Windows (x64)" ;;
*-win32.zip) platform="32-bit Windows (x86)" ;;
*-winarm64.zip) platform="ARM64 Windows" ;;
esac
[[ $(head -n 1 "$readme") == *" for $platform" ]] || fail "README.txt is not for $platform: $(head -n 1 "$readme")"
for other in "64-bit Windows (x64)" "32-bit Windows (x86)" "ARM64 Windows"; do
    [[ $other == "$platform" ]] || ! grep -qF "$other" "$readme" || fail "README.txt of the $platform package speaks of $other"
done
if [[ -f $symbols_zip ]]; then
    grep -qF "symbols ZIP" "$readme" || fail "README.txt does not name the symbols ZIP"
else
    grep -qiF "symbols" "$readme" && fail "README.txt names a symbols ZIP, which this build does not make"
fi
for file in $(cd "$scratch/unpacked" && find . -maxdepth 1 -type f ! -name README.txt | sed 's|^\./||') bin/QuorvelHwidGenerator.dll bin/hwid.exe; do
    grep -qE "^$file " "$readme" || fail "README.txt does not name $file"
done

# BUILDINFO.txt: the commit and the Debian packages of the tools.
buildinfo=$scratch/unpacked/BUILDINFO.txt
commit=$(git -C "$source_dir" rev-parse HEAD)
grep -qE "^commit: +$commit" "$buildinfo" || fail "BUILDINFO.txt does not name the commit $commit"
dlltool=$(command -v "${binutils}dlltool" || command -v llvm-dlltool)
dlltool_package=$(dpkg-query -S "$(readlink -f "$dlltool")" | cut -d: -f1)
for package in "$dlltool_package" cmake ninja-build libcli11-dev nlohmann-json3-dev; do
    version=$(dpkg-query -W -f='${Version}' "$package")
    awk -v package="$package" -v version="$version" '$1 == package && $2 == version { found = 1 } END { exit !found }' \
        "$buildinfo" || fail "BUILDINFO.txt does not give $package $version"
done

# The shipped binaries carry no debug information. In a build by GCC their
# debug files are in the symbols ZIP, named by a debug link whose checksum
# is theirs, and name the binaries' own functions at the binaries' own
# addresses.
objdump=$(command -v "${binutils}objdump" || command -v llvm-objdump)
for binary in QuorvelHwidGenerator.dll hwid.exe; do
    if "$objdump" -h "$scratch/unpacked/bin/$binary" | grep -qE ' \.z?debug_'; then
        fail "$binary ships with debug sections"
    fi
done
if [[ $cxx_runtime == libstdc++ ]]; then
    for binary in QuorvelHwidGenerator.dll hwid.exe; do
        shipped=$scratch/unpacked/bin/$binary debug=$scratch/symbols/bin/$binary.debug
        [[ -f $debug ]] || { fail "the symbols ZIP holds no bin/$binary.debug"; continue; }
        if ! "${binutils}objcopy" --dump-section .gnu_debuglink="$scratch/$binary.link" "$shipped" "$scratch/$binary.copy" \
            2>/dev/null; then
            fail "$binary has no debug link"
            continue
        fi
        link_name=$(tr '\0' '\n' <"$scratch/$binary.link" | head -n 1)
        [[ $link_name == "$binary.debug" ]] || fail "$binary's debug link names '$link_name'"
        python3 -c '
import sys, zlib
link = open(sys.argv[1], "rb").read()
sys.exit(0 if zlib.crc32(open(sys.argv[2], "rb").read()) == int.from_bytes(link[-4:], "little") else 1)' \
            "$scratch/$binary.link" "$debug" || fail "$binary's debug link checksum is not that of bin/$binary.debug"
    done
    # FunctionAt BINARY RVA: the function the binary's debug file names there.
    FunctionAt() {
        local base
        base=$("${binutils}objdump" -p "$scratch/unpacked/bin/$1" | sed -nE 's/^ImageBase\s+([0-9a-fA-F]+)$/\1/p')
        "${binutils}addr2line" -f -e "$scratch/symbols/bin/$1.debug" "$(printf '0x%x' $((0x$base + 0x$2)))" | head -n 1
    }
    export_rva=$("${binutils}objdump" -p "$scratch/unpacked/bin/QuorvelHwidGenerator.dll" |
        sed -nE 's/^\s+\[\s*0\] \+base\[\s*1\] ([0-9a-fA-F]+) Export RVA$/\1/p')
    function=$(FunctionAt QuorvelHwidGenerator.dll "$export_rva")
    [[ $function == GenerateHwid* ]] ||
        fail "the debug file names '$function', not GenerateHwid, at the address the DLL exports it from"
    entry=$("${binutils}objdump" -p "$scratch/unpacked/bin/hwid.exe" | sed -nE 's/^AddressOfEntryPoint\s+([0-9a-fA-F]+)$/\1/p')
    function=$(FunctionAt hwid.exe "$entry")
    [[ $function == *CRTStartup ]] ||
        fail "the debug file names '$function', not the start-up function, at hwid.exe's entry point"
else
    # Zig's: no DWARF files beside the PDBs.
    dwarf=$(cd "$scratch/symbols" && find . -name '*.debug' | paste -sd ' ')
    [[ -z $dwarf ]] || fail "the symbols ZIP of a build by Zig holds DWARF files: $dwarf"
    export_rva=$("$(command -v llvm-readobj || command -v llvm-readobj-14)" --coff-exports \
        "$scratch/unpacked/bin/QuorvelHwidGenerator.dll" | grep -A1 '^ *Name: GenerateHwid$' |
        sed -nE 's/^ *RVA: 0x([0-9a-fA-F]+)$/\1/p')
fi

# Each binary's PDB, for WinDbg and crash-dump pipelines: the binary's
# CodeView record names it by file name, and a PDB reader opens it and
# finds the record's GUID and age there, and the DLL's PDB names
# GenerateHwid at the address the DLL exports it from.
pdbutil=$(command -v llvm-pdbutil || command -v llvm-pdbutil-14)
readobj=$(command -v llvm-readobj || command -v llvm-readobj-14)
for binary in QuorvelHwidGenerator.dll hwid.exe; do
    pdb=$scratch/symbols/bin/${binary%.*}.pdb
    [[ -f $pdb ]] || { fail "the symbols ZIP holds no bin/${binary%.*}.pdb"; continue; }
    record=$("$readobj" --coff-debug-directory "$scratch/unpacked/bin/$binary")
    record_name=$(sed -nE 's/^ *PDBFileName: (.*)$/\1/p' <<<"$record")
    [[ $record_name == "${binary%.*}.pdb" ]] || fail "$binary's CodeView record names '$record_name'"
    record_guid=$(python3 -c 'import sys, uuid; print(str(uuid.UUID(bytes_le=bytes.fromhex(sys.argv[1]))).upper())' \
        "$(sed -nE 's/^ *PDBGUID: \((.*)\)$/\1/p' <<<"$record" | tr -d ' ')" 2>/dev/null)
    record_age=$(sed -nE 's/^ *PDBAge: (.*)$/\1/p' <<<"$record")
    if ! summary=$("$pdbutil" dump -summary "$pdb" 2>&1); then
        fail "llvm-pdbutil cannot read bin/${binary%.*}.pdb: $summary"
        continue
    fi
    pdb_guid=$(sed -nE 's/^ *GUID: \{(.*)\}$/\1/p' <<<"$summary")
    pdb_age=$(sed -nE 's/^ *Age: (.*)$/\1/p' <<<"$summary")
    [[ -n $record_guid && $pdb_guid == "$record_guid" && $pdb_age == "$record_age" ]] ||
        fail "$binary's CodeView record names GUID '$record_guid' age '$record_age', its PDB has '$pdb_guid' '$pdb_age'"
done
if [[ -f $scratch/symbols/bin/QuorvelHwidGenerator.pdb ]]; then
    # addr = SECTION:OFFSET, the section numbered from 1.
    public=$("$pdbutil" dump -publics "$scratch/symbols/bin/QuorvelHwidGenerator.pdb" |
        grep -A1 -E '`_?GenerateHwid(@4)?`' | sed -nE 's/^.*addr = ([0-9]+):([0-9]+).*$/\1 \2/p' | head -n 1)
    read -r section offset <<<"$public"
    dll=$scratch/unpacked/bin/QuorvelHwidGenerator.dll
    base=$("$objdump" -p "$dll" | sed -nE 's/^ImageBase\s+([0-9a-fA-F]+)$/\1/p')
    vma=$("$objdump" -h "$dll" | awk -v wanted="$((${section:-1} - 1))" '$1 == wanted { print $4 }')
    if [[ -z $public || -z $vma ]]; then
        fail "the DLL's PDB has no public symbol GenerateHwid"
    elif (($((0x$vma - 0x$base + offset)) != 0x$export_rva)); then
        fail "the DLL's PDB names GenerateHwid at $section:$offset, not at the export's RVA $export_rva"
    fi
fi

notices=$scratch/unpacked/THIRD-PARTY-NOTICES.txt
[[ -f $notices ]] || exit 1

# Each component, with the binaries it is inside and a licence that is its own.
if [[ $cxx_runtime == libc++ ]]; then
    components='LLVM libc++ (|QuorvelHwidGenerator.dll, hwid.exe|LLVM Exceptions to the Apache 2.0 License
LLVM libc++abi|QuorvelHwidGenerator.dll, hwid.exe|LLVM Exceptions to the Apache 2.0 License
LLVM libunwind|QuorvelHwidGenerator.dll, hwid.exe|LLVM Exceptions to the Apache 2.0 License
MinGW-w64 runtime|QuorvelHwidGenerator.dll, hwid.exe|mingw-w64 project
compiler-rt|QuorvelHwidGenerator.dll, hwid.exe|The MIT License
CLI11|hwid.exe|CLI11
nlohmann/json|hwid.exe|nlohmann'
else
    components='GNU C++ runtime library|QuorvelHwidGenerator.dll, hwid.exe|GCC RUNTIME LIBRARY EXCEPTION
MinGW-w64 runtime|QuorvelHwidGenerator.dll, hwid.exe|mingw-w64
winpthreads|hwid.exe|winpthreads
CLI11|hwid.exe|CLI11
nlohmann/json|hwid.exe|nlohmann'
fi
while IFS='|' read -r component inside licence_phrase; do
    entry=$(grep -A3 -F "$component" "$notices" | head -n 4)
    if [[ -z $entry ]]; then
        fail "the notices do not name $component"
        continue
    fi
    grep -qF "inside:  $inside" <<<"$entry" || fail "$component: not marked as inside $inside"
    licence=$(sed -nE 's/^ +licence: (.*)$/\1/p' <<<"$entry")
    grep -qF "$licence_phrase" "$licence" 2>/dev/null || fail "$component: its licence $licence lacks '$licence_phrase'"
done <<<"$components"

# Each licence text is the file it names, line for line, up to the next
# section or the end.
listed=$(sed -nE 's/^ +(licence:)? +(\/[^ ]+\/(copyright|LICENSE|LICENSE\.TXT|COPYING))$/\2/p' "$notices" | sort -u)
sections=$(grep -nE '^Licence text: ' "$notices")
[[ -n $sections ]] || fail "the notices hold no licence text"
covered=""
while IFS=: read -r line _ paths; do
    for path in $paths; do
        covered+="$path"$'\n'
        length=$(wc -l <"$path")
        start=$((line + 2))
        if ! sed -n "${start},$((start + length - 1))p" "$notices" | cmp -s - "$path"; then
            fail "the licence text under line $line is not $path"
        fi
        next=$(sed -n "$((start + length))p" "$notices")
        [[ -z $next || $next =~ ^=+$ ]] || fail "the licence text under line $line goes on past $path"
    done
done <<<"$sections"
for path in $listed; do
    grep -qxF "$path" <<<"$covered" || fail "$path is listed but its text is not in the notices"
done

# The bill of materials: valid, every file with its digest, the notices'
# components with their package URLs, texts escaped.
bash "$source_dir/tests/release/CheckSbom.sh" --root "$scratch/unpacked" --tools "$build_dir/sbom-check" \
    --scratch "$scratch/sbom" || fail "the bill of materials"

# The README's example, against the unpacked ZIP.
sed -n '/^    #include <stdio.h>/,/^    }/p' "$scratch/unpacked/README.txt" | sed 's/^    //' >"$scratch/example.c"
"$c_compiler" -I"$scratch/unpacked/include" "$scratch/example.c" "$scratch/unpacked/lib/libQuorvelHwidGenerator.dll.a" \
    -static -o "$scratch/unpacked/bin/example.exe" 2>"$scratch/example.err" ||
    fail "the README.txt example does not build: $(cat "$scratch/example.err")"
if [[ -f $scratch/unpacked/bin/example.exe ]]; then
    output=$("$runner" "$scratch/unpacked/bin/example.exe" | tr -d '\r')
    [[ $output =~ ^WIN[0-9]{20}(-[0-9]{20}){5}$ ]] || fail "the README.txt example printed '$output'"
fi

# The notices step alone. A toolchain it cannot trace to Debian packages gets
# no notices and is told so; a Debian one missing a copyright file fails.
# Zig's: a Zig package without its licence files fails.
if [[ $cxx_runtime == libc++ ]]; then
    mkdir -p "$scratch/zig-without-licences"
    rm -f "$scratch/notices.txt"
    output=$(cmake -DZIG_DIR="$scratch/zig-without-licences" -DDPKG_QUERY="$(command -v dpkg-query)" \
        -DPRODUCT=QuorvelHwidGenerator -DPLATFORM=Windows -DOUTPUT="$scratch/notices.txt" \
        -DDEPFILE="$scratch/notices.d" -P "$source_dir/release/AssembleLlvmRuntimeNotices.cmake" 2>&1)
    code=$?
    if [[ $code -eq 0 || -e $scratch/notices.txt ]] ||
        ! tr -s ' \n' '  ' <<<"$output" | grep -qF "zig-without-licences/lib/libcxx/LICENSE.TXT is missing"; then
        fail "notices, Zig without licence files: exit $code, output: $output"
    fi
    [[ $failures -eq 0 ]] && echo "the package holds its README, its notices and a matching checksum"
    exit $((failures > 0))
fi
mkdir -p "$scratch/no-docs"
while IFS='|' read -r case compiler dpkg_query doc_dir expected_code expected_message; do
    rm -f "$scratch/notices.txt"
    output=$(cmake -DCOMPILER="$compiler" -DDPKG_QUERY="$dpkg_query" -DDOC_DIR="$doc_dir" \
        -DPRODUCT=QuorvelHwidGenerator -DBITS=64 -DOUTPUT="$scratch/notices.txt" -DDEPFILE="$scratch/notices.d" \
        -P "$source_dir/release/AssembleNotices.cmake" 2>&1)
    code=$?
    if [[ $code -ne $expected_code || -e $scratch/notices.txt ]] || ! grep -qF "$expected_message" <<<"$output"; then
        fail "notices, $case: exit $code (not $expected_code), file written: $([[ -e $scratch/notices.txt ]] && echo yes || echo no), output: $output"
    fi
done <<EOF
no dpkg-query (MSYS2)|$cxx_compiler|$scratch/no-dpkg-query||0|no notices for this toolchain; not a release
runtime owned by no package|$cxx_compiler|/bin/false||0|no notices for this toolchain; not a release
compiler without a C++ runtime|/bin/true|$(command -v dpkg-query)||0|no notices for this toolchain; not a release
copyright file missing|$cxx_compiler|$(command -v dpkg-query)|$scratch/no-docs|1|no-docs/g++-mingw-w64-
EOF

[[ $failures -eq 0 ]] && echo "the package holds its README, its notices and a matching checksum"
exit $((failures > 0))
