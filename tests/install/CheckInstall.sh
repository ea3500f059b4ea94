#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks the tree, and checks the
# cpack ZIP. The hosts built against the prefix are the consumer project's
# tests (InstallTests.cmake).
#
#   CheckInstall.sh --build-dir DIR --source-dir DIR --platform win64|win32
set -euo pipefail
usage() {
    echo "usage: $0 --build-dir DIR --source-dir DIR --platform win64|win32" >&2
    exit 2
}
build_dir= source_dir= platform=
source "$(dirname "${BASH_SOURCE[0]}")/../options.sh"
ReadOptions --build-dir=build_dir --source-dir=source_dir --platform=platform -- "$@"
[[ -n $build_dir && -n $source_dir && -n $platform ]] || usage
scratch=$build_dir/install-check
rm -rf "$scratch"
cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null

for file in LICENSE bin/QuorvelHwidGenerator.dll bin/hwid.exe include/QuorvelHwidGenerator.h \
    lib/QuorvelHwidGenerator.lib lib/libQuorvelHwidGenerator.dll.a \
    lib/cmake/QuorvelHwidGenerator/QuorvelHwidGeneratorConfig.cmake \
    lib/cmake/QuorvelHwidGenerator/QuorvelHwidGeneratorConfigVersion.cmake; do
    [[ -f $scratch/prefix/$file ]] || { echo "FAIL: $file not installed"; exit 1; }
done

# cpack's ZIP holds the same tree and is named for the architecture.
(cd "$build_dir" && cpack -G ZIP -B "$scratch/package" >/dev/null)
zips=("$scratch/package/QuorvelHwidGenerator-"*"-$platform.zip")
[[ -f ${zips[0]} ]] || { echo "FAIL: no ...-$platform.zip: $(ls "$scratch/package")"; exit 1; }
listing=$(cmake -E tar tf "${zips[0]}")
for file in LICENSE bin/QuorvelHwidGenerator.dll include/QuorvelHwidGenerator.h lib/QuorvelHwidGenerator.lib \
    lib/libQuorvelHwidGenerator.dll.a lib/cmake/QuorvelHwidGenerator/QuorvelHwidGeneratorConfig.cmake; do
    grep -qx "$file" <<<"$listing" || { echo "FAIL: $file is not in the ZIP"; exit 1; }
done
echo "installed package and its ZIP are complete"
