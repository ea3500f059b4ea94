#!/usr/bin/env bash
# The release package: README.txt and THIRD-PARTY-NOTICES.txt in the install
# tree and the ZIP, a checksum file that sha256sum -c accepts, notices that
# name every component and carry each Debian copyright file byte for byte,
# and the README's example, built against the ZIP and run under Wine. Then
# the notices step on its own, on toolchains it has no notices for and with
# a copyright file missing.
#
#   CheckPackage.sh --build-dir DIR --scratch DIR --cxx-compiler CXX --c-compiler CC
#                   --runner WINE_RUNNER --source-dir DIR [--cxx-runtime libstdc++|libc++]
#
# libc++ is the build by Zig, whose notices come from the licence files in
# Zig's package (AssembleLlvmRuntimeNotices.cmake).
set -u
usage() {
    echo "usage: $0 --build-dir DIR --scratch DIR --cxx-compiler CXX --c-compiler CC" \
        "--runner WINE_RUNNER --source-dir DIR [--cxx-runtime libstdc++|libc++]" >&2
    exit 2
}
build_dir= scratch= cxx_compiler= c_compiler= runner= source_dir= cxx_runtime=libstdc++
while [[ $# -ge 2 ]]; do
    case $1 in
    --build-dir) build_dir=$2 ;;
    --scratch) scratch=$2 ;;
    --cxx-compiler) cxx_compiler=$2 ;;
    --c-compiler) c_compiler=$2 ;;
    --runner) runner=$2 ;;
    --source-dir) source_dir=$2 ;;
    --cxx-runtime) cxx_runtime=$2 ;;
    *) usage ;;
    esac
    shift 2
done
[[ $# -eq 0 && -n $build_dir && -n $scratch && -n $cxx_compiler && -n $c_compiler && -n $runner &&
    -n $source_dir && ($cxx_runtime == libstdc++ || $cxx_runtime == libc++) ]] || usage
rm -rf "$scratch"
mkdir -p "$scratch"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null || { echo "FAIL: install failed"; exit 1; }
(cd "$build_dir" && cpack -G ZIP -B "$scratch/package" >/dev/null) || { echo "FAIL: cpack failed"; exit 1; }
zips=("$scratch/package/"*.zip)
[[ ${#zips[@]} -eq 1 && -f ${zips[0]} ]] || { echo "FAIL: cpack made ${zips[*]}"; exit 1; }
zip=${zips[0]}
(cd "$scratch/package" && sha256sum -c "$(basename "$zip").sha256") >/dev/null 2>&1 ||
    fail "sha256sum -c rejects $(basename "$zip").sha256"

mkdir -p "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip")
for file in README.txt THIRD-PARTY-NOTICES.txt; do
    [[ -f $scratch/prefix/$file ]] || fail "$file is not installed"
    [[ -f $scratch/unpacked/$file ]] || fail "$file is not in the ZIP"
done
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
winpthreads|QuorvelHwidGenerator.dll, hwid.exe|winpthreads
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
        -DDEPFILE="$scratch/notices.d" -P "$source_dir/cmake/release/AssembleLlvmRuntimeNotices.cmake" 2>&1)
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
        -P "$source_dir/cmake/release/AssembleNotices.cmake" 2>&1)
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
