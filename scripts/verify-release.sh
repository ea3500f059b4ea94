#!/usr/bin/env bash
# Rebuilds a release package from the source and says whether a given ZIP is
# the same bytes. The command to run is in the package's BUILDINFO.txt.
#
#   scripts/verify-release.sh --commit COMMIT --preset PRESET [--repo REPO] [--work DIR] ZIP
#
# Clones REPO (default: the repository this script is in) into a folder of
# its own, checks out COMMIT, configures PRESET with the tests and
# benchmarks off, builds and packs with the SOURCE_DATE_EPOCH that the ZIP's
# BUILDINFO.txt records, and compares the ZIP of the name BUILDINFO.txt
# gives with ZIP. Exit 0: identical, byte for byte or in everything but the
# packing user's uid and gid, which every ZIP entry records. Exit 1:
# different, with the files that differ (and how BUILDINFO.txt differs,
# which names the packages each build used). Exit 2: bad use or a failed
# rebuild. With --work, the rebuild is kept in DIR and reused by the next
# run for the same commit, preset and SOURCE_DATE_EPOCH.
set -euo pipefail
usage() {
    echo "usage: $0 --commit COMMIT --preset PRESET [--repo REPO] [--work DIR] ZIP" >&2
    exit 2
}
commit= preset= repo= work= zip=
while [[ $# -gt 0 ]]; do
    case $1 in
        --commit | --preset | --repo | --work)
            [[ $# -ge 2 ]] || usage
            declare "${1#--}=$2"
            shift 2
            ;;
        -*) usage ;;
        *)
            [[ -z $zip ]] || usage
            zip=$1
            shift
            ;;
    esac
done
[[ -n $commit && -n $preset && -n $zip ]] || usage
[[ -f $zip ]] || { echo "verify-release: no file $zip" >&2; exit 2; }
cmake -E tar tf "$zip" >/dev/null 2>&1 || { echo "verify-release: $zip is not a ZIP or tar.gz file" >&2; exit 2; }
zip=$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")
if [[ -z $repo ]]; then
    repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
fi
if [[ -z $work ]]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
source=$work/QuorvelHwidGenerator
build=$source/build/release
log=$work/rebuild.log

# What the given ZIP says of itself: its name, and the SOURCE_DATE_EPOCH of
# its build (the commit's date unless the builder set another).
given=$work/given
rm -rf "$given"
mkdir -p "$given"
(cd "$given" && cmake -E tar xf "$zip")
name=$(basename "$zip") epoch=
# A ZIP has it at the top, the Linux tar.gz in its one folder.
buildinfo=
for candidate in "$given"/BUILDINFO.txt "$given"/*/BUILDINFO.txt; do
    [[ -n $buildinfo || ! -f $candidate ]] || buildinfo=$candidate
done
if [[ -n $buildinfo ]]; then
    name=$(sed -nE '1s/^How (.+) was built$/\1/p' "$buildinfo")
    epoch=$(sed -nE 's/^SOURCE_DATE_EPOCH: +([0-9]+) .*$/\1/p' "$buildinfo")
    [[ -n $name ]] || name=$(basename "$zip")
fi

# The rebuild, unless one of the same commit, preset and epoch is here
# already. Nothing of the caller's environment but PATH, HOME and where Zig
# is reaches it.
stamp="$commit $preset $epoch"
if [[ ! -f $work/rebuilt || $(cat "$work/rebuilt") != "$stamp" ]]; then
    rm -rf "$source" "$work/rebuilt"
    git clone -q --no-checkout "$repo" "$source" ||
        { echo "verify-release: cannot clone $repo" >&2; exit 2; }
    git -C "$source" checkout -q --detach "$commit" 2>/dev/null ||
        { echo "verify-release: $repo has no commit $commit" >&2; exit 2; }
    echo "rebuilding $commit with preset $preset in $source"
    if ! (
        cd "$source"
        environment=(env -i PATH="$PATH" HOME="${HOME:-/}" LANG=C.UTF-8)
        # Where the Zig presets find Zig.
        for variable in QUORVEL_TOOLS_DIR XDG_CACHE_HOME; do
            [[ -z ${!variable:-} ]] || environment+=("$variable=${!variable}")
        done
        [[ -z $epoch ]] || environment+=(SOURCE_DATE_EPOCH="$epoch")
        "${environment[@]}" cmake --preset "$preset" -B "$build" -DQUORVEL_BUILD_TESTS=OFF \
            -DQUORVEL_BUILD_BENCHMARKS=OFF
        "${environment[@]}" cmake --build "$build"
        cd "$build" && "${environment[@]}" cpack
    ) >"$log" 2>&1; then
        echo "verify-release: the rebuild failed; its log:" >&2
        tail -n 30 "$log" >&2
        exit 2
    fi
    echo "$stamp" >"$work/rebuilt"
fi

rebuilt=$build/$name
if [[ ! -f $rebuilt ]]; then
    echo "DIFFERENT: commit $commit with preset $preset makes no $name; it makes:"
    (cd "$build" && ls -- *.zip *.tar.gz 2>/dev/null)
    exit 1
fi
if cmp -s "$zip" "$rebuilt"; then
    echo "IDENTICAL: $(basename "$zip") is the package that commit $commit builds with preset $preset"
    echo "sha256 $(sha256sum "$zip" | cut -d' ' -f1)"
    exit 0
fi
# The same entries in the same order, with the same names, times, modes,
# compression and bytes: the ZIPs differ only in what each entry records of
# the user who packed it.
if [[ $zip == *.zip ]] && python3 - "$zip" "$rebuilt" <<'EOF'; then
import sys, zipfile
def entries(path):
    with zipfile.ZipFile(path) as archive:
        return [(i.filename, i.date_time, i.compress_type, i.external_attr, i.CRC, i.file_size,
                 archive.read(i)) for i in archive.infolist()]
sys.exit(0 if entries(sys.argv[1]) == entries(sys.argv[2]) else 1)
EOF
    echo "IDENTICAL: every file of $(basename "$zip") is the same bytes, with the same names, times and modes," \
        "as the package that commit $commit builds with preset $preset; only the packing user's uid and gid differ"
    exit 0
fi

echo "DIFFERENT: $(basename "$zip") is not the package that commit $commit builds with preset $preset"
rm -rf "$work/rebuilt-files"
mkdir -p "$work/rebuilt-files"
(cd "$work/rebuilt-files" && cmake -E tar xf "$rebuilt")
(cd "$work" && diff -rq given rebuilt-files | sed 's/^/  /') || true
if [[ -f $given/BUILDINFO.txt && -f $work/rebuilt-files/BUILDINFO.txt ]]; then
    echo "BUILDINFO.txt, given (-) and rebuilt (+):"
    if cmp -s "$given/BUILDINFO.txt" "$work/rebuilt-files/BUILDINFO.txt"; then
        echo "  the same"
    else
        diff -u "$given/BUILDINFO.txt" "$work/rebuilt-files/BUILDINFO.txt" | tail -n +3 | grep '^[-+]' | sed 's/^/  /' || true
    fi
fi
exit 1
