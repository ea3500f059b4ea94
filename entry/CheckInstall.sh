#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks the tree, builds a C host
# against it with find_package and runs it under Wine, links the same host
# with each import library, checks that a project for the other architecture
# is refused, and checks the cpack ZIP.
set -euo pipefail
build_dir=$1 source_dir=$2 toolchain=$3 other_toolchain=$4 runner=$5 c_compiler=$6 platform=$7
scratch=$build_dir/install-check
rm -rf "$scratch"
cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
package_dir=$scratch/prefix/lib/cmake/QuorvelHwidGenerator

for file in bin/QuorvelHwidGenerator.dll bin/hwid.exe include/QuorvelHwidGenerator.h \
    lib/QuorvelHwidGenerator.lib lib/libQuorvelHwidGenerator.dll.a \
    lib/cmake/QuorvelHwidGenerator/QuorvelHwidGeneratorConfig.cmake \
    lib/cmake/QuorvelHwidGenerator/QuorvelHwidGeneratorConfigVersion.cmake; do
    [[ -f $scratch/prefix/$file ]] || { echo "FAIL: $file not installed"; exit 1; }
done

# Runs a host under Wine and checks that it printed an identifier.
RunHost() {
    local output
    if ! output=$("$runner" "$1" | tr -d '\r'); then
        echo "FAIL: $(basename "$1") failed under Wine, printing '$output'" >&2
        return 1
    fi
    if [[ ! $output =~ ^WIN[0-9]{20}(-[0-9]{20}){5}$ ]]; then
        echo "FAIL: $(basename "$1") printed '$output'" >&2
        return 1
    fi
    echo "$output"
}

cmake -S "$source_dir/entry/consumer" -B "$scratch/consumer" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQuorvelHwidGenerator_DIR="$package_dir" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
cp "$scratch/prefix/bin/QuorvelHwidGenerator.dll" "$scratch/consumer/"
output=$(RunHost "$scratch/consumer/consumer.exe")

# Each import library on its own, linked by the compiler directly (MinGW's
# linker reads the MSVC-style one as well).
for lib in QuorvelHwidGenerator.lib libQuorvelHwidGenerator.dll.a; do
    host=$scratch/consumer/consumer-${lib%%.*}.exe
    "$c_compiler" -I"$scratch/prefix/include" "$source_dir/entry/consumer/consumer.c" \
        "$scratch/prefix/lib/$lib" -static -o "$host"
    output_lib=$(RunHost "$host")
    if [[ $output_lib != "$output" ]]; then
        echo "FAIL: the host linked with $lib printed '$output_lib', not '$output'"
        exit 1
    fi
done

# A project for the other architecture is told why it cannot use this package.
if refused=$(cmake -S "$source_dir/entry/consumer" -B "$scratch/consumer-other" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$other_toolchain" -DQuorvelHwidGenerator_DIR="$package_dir" 2>&1); then
    echo "FAIL: a project for the other architecture accepted the package"
    exit 1
fi
if ! grep -q "but this project builds for" <<<"$refused"; then
    echo "FAIL: the other architecture was refused without saying why:"
    echo "$refused"
    exit 1
fi

# cpack's ZIP holds the same tree and is named for the architecture.
(cd "$build_dir" && cpack -G ZIP -B "$scratch/package" >/dev/null)
zips=("$scratch/package/QuorvelHwidGenerator-"*"-$platform.zip")
[[ -f ${zips[0]} ]] || { echo "FAIL: no ...-$platform.zip: $(ls "$scratch/package")"; exit 1; }
listing=$(cmake -E tar tf "${zips[0]}")
for file in bin/QuorvelHwidGenerator.dll include/QuorvelHwidGenerator.h lib/QuorvelHwidGenerator.lib \
    lib/libQuorvelHwidGenerator.dll.a lib/cmake/QuorvelHwidGenerator/QuorvelHwidGeneratorConfig.cmake; do
    grep -qx "$file" <<<"$listing" || { echo "FAIL: $file is not in the ZIP"; exit 1; }
done
echo "installed package works: $output"
