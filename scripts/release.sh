#!/usr/bin/env bash
# Builds and packs every release artifact, with the tests off, and leaves
# them in OUTDIR, each with a SHA-256 file that `sha256sum -c` accepts:
#
#   QuorvelHwidGenerator-VERSION-win64.zip (with the support page), -win32.zip
#   and -winarm64.zip; their symbols ZIPs (win64, win32, winarm64);
#   the npm package quorvel-hwid-VERSION.tgz and its Windows addons' packages,
#   quorvel-hwid-win32-x64-VERSION.tgz, -win32-ia32- and -win32-arm64-; and
#   the Linux server tool,
#   QuorvelHwidGenerator-VERSION-linux-x86_64.tar.gz and -linux-aarch64.tar.gz.
#
#   scripts/release.sh OUTDIR
#
# Installs what is missing first (scripts/install-deps.sh, and Zig through
# scripts/install-zig.sh). Each preset is built in build/release/PRESET, so
# that the test builds in build/PRESET are left alone. Prints what it made,
# with sizes and digests; when a step fails, it stops, names the step and
# shows the end of that step's log. Run it in a clean checkout: a build
# from uncommitted changes says so in its BUILDINFO.txt and cannot be
# rebuilt byte for byte.
set -uo pipefail
if [[ $# -ne 1 || $1 == -* ]]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
QUORVEL_ROOT=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1" || { echo "release.sh: cannot make the folder $1" >&2; exit 2; }
out=$(cd "$1" && pwd)
cd "$QUORVEL_ROOT"
work=$QUORVEL_ROOT/build/release
mkdir -p "$work"
# Nothing of an earlier run is taken for this one's.
rm -f "$out"/QuorvelHwidGenerator-* "$out"/quorvel-hwid-*
started=$SECONDS

# step NAME COMMAND...: runs the command with its output in the step's log.
step() {
    local name=$1 log
    shift
    log=$work/$(tr -c "A-Za-z0-9.-" - <<<"$name" | sed 's/-*$//').log
    printf '== %s\n' "$name"
    if ! "$@" >"$log" 2>&1; then
        echo "release.sh: the step \"$name\" failed; the end of its log, $log:" >&2
        tail -n 30 "$log" >&2
        exit 1
    fi
}

if [[ -n $(git status --porcelain 2>/dev/null) ]]; then
    echo "release.sh: the tree has uncommitted changes: these packages cannot be rebuilt byte for byte" >&2
fi
step "install the build's Debian packages" scripts/install-deps.sh
step "install Zig" scripts/install-zig.sh

# build PRESET [CMAKE ARGUMENTS...]: configures and builds one preset with
# the tests and benchmarks off, into build/release/PRESET.
build() {
    local preset=$1
    shift
    step "configure $preset" cmake --preset "$preset" -B "$work/$preset" \
        -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF "$@"
    step "build $preset" cmake --build "$work/$preset"
}
# pack PRESET: its archives and their SHA-256 files, into OUTDIR.
pack() {
    local preset=$1
    rm -rf "$work/$preset/package"
    step "pack $preset" cpack --config "$work/$preset/CPackConfig.cmake" -B "$work/$preset/package"
    step "copy $preset's archives" cp "$work/$preset/package/"*.zip "$work/$preset/package/"*.zip.sha256 \
        "$work/$preset/package/"*.tar.gz "$work/$preset/package/"*.tar.gz.sha256 "$out/"
}
shopt -s nullglob

# The wasm build first: the 64-bit ZIP holds its support page, and its npm
# tarball is released beside the ZIPs.
build wasm
build windows -DQUORVEL_WASM_BUILD="$work/wasm"
pack windows
step "copy the npm packages" cp "$work/windows/"quorvel-hwid-*.tgz "$work/windows/"quorvel-hwid-*.tgz.sha256 "$out/"
for preset in windows-x86 windows-arm64 linux-x86_64 linux-aarch64; do
    build "$preset"
    pack "$preset"
    # Each Windows build's addon package, with its SHA-256 file.
    if [[ $preset == windows-* ]]; then
        step "copy $preset's addon package" cp "$work/$preset/"quorvel-hwid-win32-*.tgz \
            "$work/$preset/"quorvel-hwid-win32-*.tgz.sha256 "$out/"
    fi
done

# Every artifact, checked against its SHA-256 file.
cd "$out"
artifacts=()
for checksum in *.sha256; do
    artifacts+=("${checksum%.sha256}")
done
step "check the SHA-256 files" sha256sum -c "${artifacts[@]/%/.sha256}"
echo
echo "Made in $out ($((SECONDS - started)) s):"
for artifact in "${artifacts[@]}"; do
    printf '%10d  %s  %s\n' "$(stat -c %s "$artifact")" "$(cut -d' ' -f1 "$artifact.sha256")" "$artifact"
done
