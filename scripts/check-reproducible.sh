#!/usr/bin/env bash
# Builds the release twice, from two clones of this checkout at different
# paths, one after the other, in different time zones and under different
# umasks, and shows that the DLL, hwid.exe, both import libraries, the
# notices and the ZIP with its checksum are the same bytes and hold neither
# clone's path. First with binutils' dlltool (all a fresh machine has), then
# with llvm-dlltool where it is installed. Uncommitted changes go into both
# clones.
#
#   scripts/check-reproducible.sh [--toolchain cmake/toolchains/FILE] [--triplet TRIPLET]
#                                 [--scratch DIR]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
toolchain=cmake/toolchains/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32
scratch=$source_dir/build/reproducible
while [[ $# -gt 0 ]]; do
    case $1 in
        --toolchain) toolchain=$2 ;;
        --triplet) triplet=$2 ;;
        --scratch) scratch=$2 ;;
        *) echo "usage: $0 [--toolchain FILE] [--triplet TRIPLET] [--scratch DIR]" >&2; exit 2 ;;
    esac
    shift 2
done
[[ -f $source_dir/$toolchain ]] || { echo "no toolchain file $source_dir/$toolchain" >&2; exit 2; }

# binutils has no dlltool for ARM64: there only llvm-dlltool is checked.
binutils_dlltool=$(command -v "$triplet-dlltool" || true)
llvm_dlltool=$(command -v llvm-dlltool || command -v llvm-dlltool-14 || true)
[[ -n $binutils_dlltool || $triplet == aarch64-* ]] || { echo "no $triplet-dlltool" >&2; exit 2; }
[[ -n $binutils_dlltool || -n $llvm_dlltool ]] || { echo "no dlltool for $triplet" >&2; exit 2; }

rm -rf "$scratch"
clone_a=$scratch/a/QuorvelHwidGenerator
clone_b=$scratch/elsewhere/b/QuorvelHwidGenerator
log=$scratch/build.log
mkdir -p "$scratch"

MakeClone() {
    git clone -q --no-checkout "$source_dir" "$1"
    git -C "$1" checkout -q --detach "$(git -C "$source_dir" rev-parse HEAD)"
    git -C "$source_dir" diff --binary HEAD >"$scratch/changes.patch"
    if [[ -s $scratch/changes.patch ]]; then
        git -C "$1" apply "$scratch/changes.patch"
    fi
    (cd "$source_dir" && git ls-files -z --others --exclude-standard | tar --null -T - -cf -) | tar -C "$1" -xf -
}

# BuildRelease CLONE DLLTOOL TZ UMASK: configures (again), builds and packs.
BuildRelease() {
    (
        cd "$1"
        unset SOURCE_DATE_EPOCH
        export TZ=$3
        umask "$4"
        cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$1/$toolchain" -DCMAKE_BUILD_TYPE=Release \
            -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_DLLTOOL="$2"
        cmake --build build
        cd build && cpack -G ZIP
    ) >>"$log" 2>&1 || { echo "FAIL: the release build in $1 failed:"; tail -n 30 "$log"; exit 1; }
}

failures=0
CompareReleases() {
    local label=$1 zip
    zip=$(cd "$clone_a/build" && ls -- *.zip)
    for file in bin/QuorvelHwidGenerator.dll bin/hwid.exe lib/QuorvelHwidGenerator.lib \
        lib/libQuorvelHwidGenerator.dll.a THIRD-PARTY-NOTICES.txt "$zip" "$zip.sha256"; do
        if ! cmp -s "$clone_a/build/$file" "$clone_b/build/$file"; then
            echo "FAIL ($label): $file differs between the two clones"
            failures=$((failures + 1))
        fi
        for clone in "$clone_a" "$clone_b"; do
            if [[ $file != *.zip ]] && grep -qaF "$clone" "$clone/build/$file"; then
                echo "FAIL ($label): $file holds its build path $clone"
                failures=$((failures + 1))
            fi
        done
    done
    echo "$label: $zip $(cut -d' ' -f1 "$clone_a/build/$zip.sha256")"
}

git -C "$source_dir" diff --quiet HEAD || echo "note: uncommitted changes are built too"
MakeClone "$clone_a"
MakeClone "$clone_b"

first_dlltool=${binutils_dlltool:-$llvm_dlltool}
start_a=$(date +%s)
BuildRelease "$clone_a" "$first_dlltool" UTC 022
sleep 2
start_b=$(date +%s)
BuildRelease "$clone_b" "$first_dlltool" JST-9 002
echo "two builds, started $((start_b - start_a)) s apart"
if [[ -n $binutils_dlltool ]]; then
    CompareReleases "binutils' dlltool"
else
    CompareReleases "llvm-dlltool"
fi

if [[ -n $llvm_dlltool && -n $binutils_dlltool ]]; then
    BuildRelease "$clone_a" "$llvm_dlltool" UTC 022
    BuildRelease "$clone_b" "$llvm_dlltool" JST-9 002
    CompareReleases "llvm-dlltool"
elif [[ -z $binutils_dlltool ]]; then
    echo "binutils has no dlltool for $triplet: only llvm-dlltool checked"
else
    echo "no llvm-dlltool here: only binutils' dlltool checked"
fi

if [[ $failures -ne 0 ]]; then
    echo "the release is not reproducible; both builds stay in $scratch"
    exit 1
fi
rm -rf "$scratch"
echo "the release is reproducible"
