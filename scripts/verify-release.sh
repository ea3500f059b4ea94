#!/usr/bin/env bash
# Rebuilds a release package from the source and says whether a given ZIP is
# the same bytes. The command to run is in the package's BUILDINFO.txt.
#
#   scripts/verify-release.sh --commit COMMIT --preset PRESET [--repo REPO] [--work DIR] ZIP
#
# Clones REPO (default: the repository this script is in) into a folder of
# its own, checks out COMMIT, configures PRESET with the tests and
# benchmarks off, builds and packs, and compares the ZIP of the same name
# with ZIP. Exit 0: identical. Exit 1: different, with the files that differ
# (and how BUILDINFO.txt differs, which names the packages each build used).
# Exit 2: bad use or a failed rebuild. With --work, the rebuild is kept in
# DIR and reused by the next run for the same commit and preset.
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
cmake -E tar tf "$zip" >/dev/null 2>&1 || { echo "verify-release: $zip is not a ZIP file" >&2; exit 2; }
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

# The rebuild, unless one of the same commit and preset is here already.
stamp="$commit $preset"
if [[ ! -f $work/rebuilt || $(cat "$work/rebuilt") != "$stamp" ]]; then
    rm -rf "$source" "$work/rebuilt"
    git clone -q --no-checkout "$repo" "$source" ||
        { echo "verify-release: cannot clone $repo" >&2; exit 2; }
    git -C "$source" checkout -q --detach "$commit" 2>/dev/null ||
        { echo "verify-release: $repo has no commit $commit" >&2; exit 2; }
    echo "rebuilding $commit with preset $preset in $source"
    if ! (
        cd "$source"
        unset SOURCE_DATE_EPOCH
        cmake --preset "$preset" -B "$build" -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF
        cmake --build "$build"
        cd "$build" && cpack -G ZIP
    ) >"$log" 2>&1; then
        echo "verify-release: the rebuild failed; its log:" >&2
        tail -n 30 "$log" >&2
        exit 2
    fi
    echo "$stamp" >"$work/rebuilt"
fi

rebuilt=$build/$(basename "$zip")
if [[ ! -f $rebuilt ]]; then
    echo "DIFFERENT: commit $commit with preset $preset makes no $(basename "$zip"); it makes:"
    (cd "$build" && ls -- *.zip)
    exit 1
fi
if cmp -s "$zip" "$rebuilt"; then
    echo "IDENTICAL: $(basename "$zip") is the package that commit $commit builds with preset $preset"
    echo "sha256 $(sha256sum "$zip" | cut -d' ' -f1)"
    exit 0
fi

echo "DIFFERENT: $(basename "$zip") is not the package that commit $commit builds with preset $preset"
compare=$work/compare
rm -rf "$compare"
mkdir -p "$compare/given" "$compare/rebuilt"
(cd "$compare/given" && cmake -E tar xf "$zip")
(cd "$compare/rebuilt" && cmake -E tar xf "$rebuilt")
(cd "$compare" && diff -rq given rebuilt | sed 's/^/  /') || true
if [[ -f $compare/given/BUILDINFO.txt && -f $compare/rebuilt/BUILDINFO.txt ]]; then
    echo "BUILDINFO.txt, given (-) and rebuilt (+):"
    diff -u "$compare/given/BUILDINFO.txt" "$compare/rebuilt/BUILDINFO.txt" | tail -n +3 | grep '^[-+]' | sed 's/^/  /' ||
        echo "  the same"
fi
exit 1
