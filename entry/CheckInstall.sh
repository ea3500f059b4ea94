#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks the tree, then builds a
# C host against it with find_package and runs it under Wine.
set -eu
build_dir=$1 source_dir=$2 toolchain=$3 runner=$4 c_compiler=$5
scratch=$build_dir/install-check
rm -rf "$scratch"
cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null

for file in bin/QuorvelHwidGenerator.dll bin/hwid.exe include/QuorvelHwidGenerator.h \
    lib/QuorvelHwidGenerator.lib lib/libQuorvelHwidGenerator.dll.a \
    lib/cmake/QuorvelHwidGenerator/QuorvelHwidGeneratorConfig.cmake \
    lib/cmake/QuorvelHwidGenerator/QuorvelHwidGeneratorConfigVersion.cmake; do
    [[ -f $scratch/prefix/$file ]] || { echo "FAIL: $file not installed"; exit 1; }
done

cmake -S "$source_dir/entry/consumer" -B "$scratch/consumer" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQuorvelHwidGenerator_DIR="$scratch/prefix/lib/cmake/QuorvelHwidGenerator" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
cp "$scratch/prefix/bin/QuorvelHwidGenerator.dll" "$scratch/consumer/"
output=$("$runner" "$scratch/consumer/consumer.exe" | tr -d '\r')
if [[ ! $output =~ ^WIN[0-9]{20}(-[0-9]{20}){5}$ ]]; then
    echo "FAIL: the host printed '$output'"
    exit 1
fi

# The MSVC-style import library links too (MinGW's linker reads it as well).
"$c_compiler" -I"$scratch/prefix/include" "$source_dir/entry/consumer/consumer.c" \
    "$scratch/prefix/lib/QuorvelHwidGenerator.lib" -static -o "$scratch/consumer/consumer-msvc-lib.exe"
output_lib=$("$runner" "$scratch/consumer/consumer-msvc-lib.exe" | tr -d '\r')
if [[ $output_lib != "$output" ]]; then
    echo "FAIL: the host linked with QuorvelHwidGenerator.lib printed '$output_lib'"
    exit 1
fi

# cpack's ZIP holds the same tree.
(cd "$build_dir" && cpack -G ZIP -B "$scratch/package" >/dev/null)
listing=$(cmake -E tar tf "$scratch/package/QuorvelHwidGenerator-"*-win64.zip)
for file in bin/QuorvelHwidGenerator.dll include/QuorvelHwidGenerator.h lib/QuorvelHwidGenerator.lib \
    lib/cmake/QuorvelHwidGenerator/QuorvelHwidGeneratorConfig.cmake; do
    grep -qx "$file" <<<"$listing" || { echo "FAIL: $file is not in the ZIP"; exit 1; }
done
echo "installed package works: $output"
