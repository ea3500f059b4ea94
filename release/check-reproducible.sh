#!/usr/bin/env bash
# Builds the release from a clone of this checkout, in another time zone and
# under another umask than the rebuild command's, where no LLVM tool can be
# run (as on a machine with only the MinGW-w64 packages); then runs the
# rebuild command, with the commit and preset this script built (as a vendor
# takes them from the release's records), which builds it again in a clone
# of its own at another path and must say identical. Every shipped file of
# the two builds, the debug files (DWARF and PDB), BUILDINFO.txt, the bill
# of materials, both ZIPs and their checksums, and the Node-API addon's npm
# package with its checksum, are then compared: the same bytes, holding
# neither clone's path. The rebuild command must also say identical for the
# package packed by another user, and different for forged packages and a
# package of another commit, and refuse forged ZIPs.
#
# Uncommitted changes go into both clones as one commit of the same date as
# HEAD, the same in both, so that the clones are clean trees of one commit.
#
#   release/check-reproducible.sh [--preset PRESET] [--scratch DIR] [--llvm-tools yes|no]
#       [--support-page yes|no]
#
# --llvm-tools yes: the preset's toolchain runs LLVM's programs itself (Zig's
# builds), so both builds see them. --support-page yes: each build first
# builds the wasm preset in its clone and ships its support page, as the full
# release does.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
preset=windows
scratch=$source_dir/build/reproducible
llvm_tools=no
support_page=no
usage() {
    echo "usage: $0 [--preset PRESET] [--scratch DIR] [--llvm-tools yes|no] [--support-page yes|no]" >&2
    exit 2
}
while [[ $# -gt 0 ]]; do
    [[ $# -ge 2 ]] || usage
    case $1 in
        --preset) preset=$2 ;;
        --scratch) scratch=$2 ;;
        --llvm-tools) llvm_tools=$2 ;;
        --support-page) support_page=$2 ;;
        *) usage ;;
    esac
    shift 2
done
[[ $llvm_tools == yes || $llvm_tools == no ]] || usage
[[ $support_page == yes || $support_page == no ]] || usage

rm -rf "$scratch"
# The clone the rebuild command runs from, and the one built first.
clone_a=$scratch/a/QuorvelHwidGenerator
clone_b=$scratch/elsewhere/b/QuorvelHwidGenerator
# Where the rebuild command builds (release/verify-release.py).
rebuilt=$scratch/verify/QuorvelHwidGenerator
build_a=$rebuilt/build/release
build_b=$clone_b/build
log=$scratch/build.log
mkdir -p "$scratch"

# The commit both clones build: HEAD, or HEAD with the changes committed on
# top with HEAD's date and a fixed author, which gives the same commit in both.
MakeClone() {
    git clone -q --no-checkout "$source_dir" "$1"
    git -C "$1" checkout -q --detach "$(git -C "$source_dir" rev-parse HEAD)"
    git -C "$source_dir" diff --binary HEAD >"$scratch/changes.patch"
    if [[ -s $scratch/changes.patch ]]; then
        git -C "$1" apply "$scratch/changes.patch"
    fi
    (cd "$source_dir" && git ls-files -z --others --exclude-standard | tar --null -T - -cf -) | tar -C "$1" -xf -
    if [[ -n $(git -C "$1" status --porcelain) ]]; then
        local date
        date=$(git -C "$source_dir" log -1 --format=%cI)
        git -C "$1" add -A
        GIT_AUTHOR_NAME=check GIT_AUTHOR_EMAIL=check@invalid GIT_AUTHOR_DATE=$date \
            GIT_COMMITTER_NAME=check GIT_COMMITTER_EMAIL=check@invalid GIT_COMMITTER_DATE=$date \
            git -C "$1" commit -q -m "uncommitted changes"
    fi
}

# BuildRelease CLONE TZ UMASK [COMMAND...]: configures, builds and packs,
# through COMMAND when given. With the support page, the wasm build comes
# first, outside COMMAND (its compiler is LLVM's), in a folder beside the
# clone, so that the clone's tree stays clean.
BuildRelease() {
    local clone=$1 zone=$2 mask=$3 wasm=()
    shift 3
    if [[ $support_page == yes ]]; then
        (cd "$clone" && unset SOURCE_DATE_EPOCH && export TZ=$zone && umask "$mask" &&
            cmake --preset wasm -B "$clone-wasm" -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF &&
            cmake --build "$clone-wasm") >>"$log" 2>&1 ||
            { echo "FAIL: the wasm build in $clone failed:"; tail -n 30 "$log"; exit 1; }
        wasm=("-DQUORVEL_WASM_BUILD=$clone-wasm")
    fi
    "$@" bash -c '
        set -e
        cd "$1"
        unset SOURCE_DATE_EPOCH
        export TZ=$2
        umask "$3"
        cmake --preset "$4" -B build -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF "${@:5}"
        cmake --build build
        cd build && cpack -G ZIP' build "$clone" "$zone" "$mask" "$preset" "${wasm[@]}" >>"$log" 2>&1 ||
        { echo "FAIL: the release build in $clone failed:"; tail -n 30 "$log"; exit 1; }
}

# Runs a command where LLVM's programs cannot be run: a private mount
# namespace with an empty folder over LLVM's, so that llvm-dlltool and the
# rest are gone for it alone. Needs root (or unprivileged namespaces).
WithoutLlvm() {
    unshare --mount --propagation private bash -c '
        set -e
        for dir in /usr/lib/llvm-*; do
            [[ -d $dir ]] && mount -t tmpfs -o ro,size=1m none "$dir"
        done
        if command -v llvm-dlltool >/dev/null && llvm-dlltool --version >/dev/null 2>&1; then
            echo "llvm-dlltool still runs" >&2
            exit 1
        fi
        exec "$@"' hide "$@"
}

failures=0
CompareReleases() {
    local label=$1 zip file support=()
    zip=$(cd "$build_a" && ls -- *.zip | grep -v -- -symbols.zip)
    if [[ $support_page == yes ]]; then
        support=("$(cd "$build_a" && ls -- quorvel-hwid-[0-9]*.tgz)")
        support+=("${support[0]}.sha256")
    fi
    # A Windows build's addon and the npm package that ships it.
    local addon=()
    if [[ -e $build_a/addon/package/quorvel-hwid.node || -e $build_b/addon/package/quorvel-hwid.node ]]; then
        addon=(addon/package/quorvel-hwid.node)
        for file in "$build_a/"quorvel-hwid-win32-*.tgz; do
            addon+=("${file##*/}" "${file##*/}.sha256")
        done
    fi
    for file in bin/QuorvelHwidGenerator.dll bin/hwid.exe bin/QuorvelHwidGenerator.dll.debug bin/hwid.exe.debug \
        bin/QuorvelHwidGenerator.pdb bin/hwid.pdb \
        lib/QuorvelHwidGenerator.lib lib/libQuorvelHwidGenerator.dll.a THIRD-PARTY-NOTICES.txt BUILDINFO.txt \
        "$zip" "$zip.sha256" "${zip%.zip}-symbols.zip" "${zip%.zip}-symbols.zip.sha256" "${support[@]}" "${addon[@]}"; do
        # The Linux program has no debug files, and so no symbols ZIP; a
        # build by Zig for Windows has PDBs and no DWARF files.
        if [[ ! -e $build_a/$file && ! -e $build_b/$file && ($file == *.debug || $file == *.pdb || $file == *-symbols.zip*) ]]; then
            continue
        fi
        if ! cmp -s "$build_a/$file" "$build_b/$file"; then
            echo "FAIL ($label): $file differs between the two builds"
            failures=$((failures + 1))
        fi
        for side in "$rebuilt:$build_a" "$clone_b:$build_b"; do
            if [[ $file != *.zip ]] && grep -qaF "${side%%:*}" "${side#*:}/$file"; then
                echo "FAIL ($label): $file holds its build path ${side%%:*}"
                failures=$((failures + 1))
            fi
        done
    done
    # The bill of materials exists only inside the ZIP.
    for side in a b; do
        mkdir -p "$scratch/unpacked-$side"
    done
    (cd "$scratch/unpacked-a" && cmake -E tar xf "$build_a/$zip")
    (cd "$scratch/unpacked-b" && cmake -E tar xf "$build_b/$zip")
    cmp -s "$scratch/unpacked-a/sbom.cdx.json" "$scratch/unpacked-b/sbom.cdx.json" ||
        { echo "FAIL ($label): sbom.cdx.json differs between the two builds"; failures=$((failures + 1)); }
    # The page carries the WebAssembly module: its components are in the
    # notices and, inside support.html, in the bill of materials.
    if [[ $support_page == yes ]]; then
        grep -A1 '^wasi-libc' "$scratch/unpacked-a/THIRD-PARTY-NOTICES.txt" | grep -qx '    inside:  support.html' ||
            { echo "FAIL ($label): the notices do not name wasi-libc inside support.html"; failures=$((failures + 1)); }
        python3 -c '
import json, sys
bom = json.load(open(sys.argv[1]))
inside = [c["name"] for f in bom["components"] if f["name"] == "support.html" for c in f.get("components", [])]
sys.exit(0 if "wasi-libc" in inside else 1)' "$scratch/unpacked-a/sbom.cdx.json" ||
            { echo "FAIL ($label): the bill of materials has no wasi-libc inside support.html"; failures=$((failures + 1)); }
    fi
    echo "$label: $zip $(cut -d' ' -f1 "$build_a/$zip.sha256")"
}

git -C "$source_dir" diff --quiet HEAD || echo "note: uncommitted changes are built too, as one commit"
MakeClone "$clone_a"
MakeClone "$clone_b"
commit=$(git -C "$clone_a" rev-parse HEAD)
[[ $(git -C "$clone_b" rev-parse HEAD) == "$commit" ]] || { echo "FAIL: the clones are not of one commit"; exit 1; }

start_b=$(date +%s)
if [[ $llvm_tools == yes ]]; then
    echo "SKIPPED: the build without LLVM: this preset's toolchain runs LLVM's programs"
    BuildRelease "$clone_b" JST-9 002
    label="two clones"
elif WithoutLlvm true 2>/dev/null; then
    BuildRelease "$clone_b" JST-9 002 WithoutLlvm
    label="without LLVM, and with"
else
    echo "SKIPPED: the build without LLVM: no mount namespace can be made here (it needs root);" \
        "both builds see the same tools"
    BuildRelease "$clone_b" JST-9 002
    label="two clones"
fi

# The rebuild command, as a vendor runs it, with the commit and preset from
# this script's own records; BUILDINFO.txt must name the same. It builds
# again (in UTC, the time zone it gives the build, and under umask 022).
zip=$(cd "$build_b" && ls -- *.zip | grep -v -- -symbols.zip)
grep -qxF "    release/verify-release.sh --commit $commit --preset $preset $zip" "$build_b/BUILDINFO.txt" ||
    { echo "FAIL: BUILDINFO.txt gives no rebuild command for $commit and $preset"; failures=$((failures + 1)); }
grep -qx "support page: *$([[ $support_page == yes ]] && echo built || echo not) .*" "$build_b/BUILDINFO.txt" ||
    { echo "FAIL: BUILDINFO.txt does not say whether the support page is built in"; failures=$((failures + 1)); }
verify=("$clone_a/release/verify-release.sh" --commit "$commit" --preset "$preset" --work "$scratch/verify")
sleep 2
start_a=$(date +%s)
if output=$(umask 022 && "${verify[@]}" "$build_b/$zip" 2>&1) && grep -q '^IDENTICAL' <<<"$output"; then
    echo "the rebuild command reproduces $zip"
else
    echo "FAIL: the rebuild command does not reproduce $zip: $output"
    failures=$((failures + 1))
fi
if [[ -d $build_a ]]; then
    echo "two builds, started $((start_a - start_b)) s apart"
    CompareReleases "$label"
else
    echo "FAIL: the rebuild command left no build in $build_a"
    failures=$((failures + 1))
fi
# ...and gives the digest of each npm tarball built beside it (the addon's
# package, and with the support page the npm package)...
for tarball in "$clone_b/build/"quorvel-hwid-*.tgz; do
    [[ -e $tarball ]] || continue
    line="the rebuild's npm tarball ${tarball##*/}: sha256 $(sha256sum "$tarball" | cut -d' ' -f1)"
    if grep -qxF "$line" <<<"$output"; then
        echo "$line"
    else
        echo "FAIL: the rebuild command does not say: $line"
        failures=$((failures + 1))
    fi
done
# ...as docs/releasing.md gives it, by the release's tag from the clone's
# root, with the ZIP beside (the same rebuild serves: the tag is the commit)...
version=$(sed -nE 's/^version: *([^ ]+).*$/\1/p' "$build_b/BUILDINFO.txt" | head -n 1)
GIT_COMMITTER_NAME=check GIT_COMMITTER_EMAIL=check@invalid \
    git -C "$clone_a" tag -a "v$version" -m "QuorvelHwidGenerator $version" "$commit"
cp "$clone_b/build/$zip" "$clone_a/$zip"
if output=$(cd "$clone_a" && release/verify-release.sh --commit "v$version" --preset "$preset" --work "$scratch/verify" \
    "$zip" 2>&1) && grep -q '^IDENTICAL' <<<"$output"; then
    echo "the rebuild command, given the tag v$version, reproduces $zip"
else
    echo "FAIL: the rebuild command, given the tag v$version, does not reproduce $zip: $output"
    failures=$((failures + 1))
fi
rm -f "$clone_a/$zip"
# ...on forged packages made from it, against the same rebuild...
python3 "$source_dir/tests/release/CheckVerifyRelease.py" --source-dir "$clone_a" --scratch "$scratch/forged" \
    --rebuilt "$scratch/verify" --commit "$commit" --preset "$preset" --genuine "$clone_b/build/$zip" ||
    failures=$((failures + 1))
# ...on the package packed by another user, which must be the same bytes
# (root can pack as nobody here)...
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
    other_user=$scratch/other-user
    mkdir -p "$other_user"
    chown -R 65534:65534 "$clone_b/build" "$other_user"
    (cd "$clone_b/build" && setpriv --reuid=65534 --regid=65534 --clear-groups cpack -G ZIP -B "$other_user") \
        >>"$log" 2>&1 || { echo "FAIL: cpack as another user failed"; tail -n 20 "$log"; exit 1; }
    chown -R 0:0 "$clone_b/build"
    if ! cmp -s "$other_user/$zip" "$clone_b/build/$zip"; then
        echo "FAIL: the ZIP packed by another user is not the same bytes"
        failures=$((failures + 1))
    fi
    if output=$("${verify[@]}" "$other_user/$zip" 2>&1) && grep -q '^IDENTICAL' <<<"$output"; then
        echo "the rebuild command reproduces $zip packed by another user"
    else
        echo "FAIL: the rebuild command does not reproduce $zip packed by another user: $output"
        failures=$((failures + 1))
    fi
else
    echo "SKIPPED: the package packed by another user: that needs root and setpriv"
fi
# ...and on a package of another commit: the same tree and date, so that
# only the commit differs, and the same rebuild serves.
date=$(git -C "$clone_b" log -1 --format=%cI)
GIT_COMMITTER_DATE=$date GIT_AUTHOR_DATE=$date git -C "$clone_b" commit -q --allow-empty -m "another commit"
BuildRelease "$clone_b" UTC 022
set +e
output=$("${verify[@]}" "$clone_b/build/$zip" 2>&1)
code=$?
set -e
if grep -q 'uncommitted' "$clone_b/build/BUILDINFO.txt"; then
    echo "FAIL: the other commit's tree is not clean: $(git -C "$clone_b" status --porcelain | head -n 3)"
    failures=$((failures + 1))
elif [[ $code -eq 1 ]] && grep -q '^DIFFERENT' <<<"$output" && grep -q '^reusing the rebuild' <<<"$output" &&
    grep -qE "^  -commit: +$(git -C "$clone_b" rev-parse HEAD)\$" <<<"$output"; then
    echo "the rebuild command reports a package of another commit as different"
else
    echo "FAIL: the rebuild command, on a package of another commit, exited $code: $output"
    failures=$((failures + 1))
fi

if [[ $failures -ne 0 ]]; then
    echo "the release is not reproducible; both builds stay in $scratch"
    exit 1
fi
rm -rf "$scratch"
echo "the release is reproducible"
