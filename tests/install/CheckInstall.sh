#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks the tree, builds a C host
# against it with find_package and runs it under Wine, links the same host
# with each import library, checks that a project for the other architecture
# is refused, and checks the cpack ZIP.
#
#   CheckInstall.sh --build-dir DIR --source-dir DIR --platform win64|win32
#                   [--toolchain FILE --other-toolchain FILE] [--runner WINE_RUNNER]
set -euo pipefail
usage() {
    echo "usage: $0 --build-dir DIR --source-dir DIR --platform win64|win32" \
        "[--toolchain FILE --other-toolchain FILE] [--runner WINE_RUNNER]" >&2
    exit 2
}
build_dir= source_dir= platform= toolchain= other_toolchain= runner=
source "$(dirname "${BASH_SOURCE[0]}")/../options.sh"
ReadOptions --build-dir=build_dir --source-dir=source_dir --platform=platform --toolchain=toolchain --other-toolchain=other_toolchain --runner=runner -- "$@"
toolchain=(${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"})
runner=(${runner:+"$runner"})
[[ -n $build_dir && -n $source_dir && -n $platform ]] || usage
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
    if ! output=$("${runner[@]}" "$1" | tr -d '\r'); then
        echo "FAIL: $(basename "$1") failed under Wine, printing '$output'" >&2
        return 1
    fi
    if [[ ! $output =~ ^WIN[0-9]{20}(-[0-9]{20}){5}$ ]]; then
        echo "FAIL: $(basename "$1") printed '$output'" >&2
        return 1
    fi
    echo "$output"
}

# BuildHost FOLDER CMAKE_ARGUMENTS...: the consumer project, built with this
# build's toolchain, beside a copy of the installed DLL.
BuildHost() {
    local folder=$1
    shift
    cmake -S "$source_dir/tests/install/consumer" -B "$folder" -G Ninja "${toolchain[@]}" "$@" >/dev/null
    cmake --build "$folder" >/dev/null
    cp "$scratch/prefix/bin/QuorvelHwidGenerator.dll" "$folder/"
}

BuildHost "$scratch/consumer" -DQuorvelHwidGenerator_DIR="$package_dir"
output=$(RunHost "$scratch/consumer/consumer.exe")

# Each import library on its own, linked without the package (MinGW's linker
# reads the MSVC-style one as well).
for lib in QuorvelHwidGenerator.lib libQuorvelHwidGenerator.dll.a; do
    host_dir=$scratch/consumer-${lib%%.*}
    BuildHost "$host_dir" -DCONSUMER_IMPORT_LIBRARY="$scratch/prefix/lib/$lib" \
        -DCONSUMER_INCLUDE_DIR="$scratch/prefix/include"
    output_lib=$(RunHost "$host_dir/consumer.exe")
    if [[ $output_lib != "$output" ]]; then
        echo "FAIL: the host linked with $lib printed '$output_lib', not '$output'"
        exit 1
    fi
done

# A project for the other architecture is told why it cannot use this package.
if [[ -z $other_toolchain ]]; then
    echo "no toolchain for the other architecture: its refusal is not checked"
elif refused=$(cmake -S "$source_dir/tests/install/consumer" -B "$scratch/consumer-other" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$other_toolchain" -DQuorvelHwidGenerator_DIR="$package_dir" 2>&1); then
    echo "FAIL: a project for the other architecture accepted the package"
    exit 1
# CMake wraps the message where the prefix's length puts it: read as one line.
elif ! tr -s ' \n' '  ' <<<"$refused" | grep -q "but this project builds for"; then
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
