#!/usr/bin/env bash
# The Wine runner's prefix, from wine-run.sh.in configured for a scratch
# prefix: made on first use with its records, used again while they hold,
# and made anew when the marker is missing (an interrupted creation) or the
# Wine packages it records differ (one made before wine32 was installed).
set -uo pipefail
template=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/wineprefix
runner=$scratch/wine-run.sh
sed "s|@QUORVEL_WINE_PREFIX@|$prefix|" "$template" >"$runner"
chmod +x "$runner"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
trap 'WINEPREFIX="$prefix" wineserver -k </dev/null >/dev/null 2>&1' EXIT

# Runs a program through the runner; it must work and leave a whole prefix.
RunAndCheck() {
    local output
    output=$("$runner" cmd /c echo hello 2>&1 | tr -d '\r')
    [[ $output == hello ]] || fail "$1: the program printed '$output'"
    [[ -f $prefix/quorvel-prefix-complete && -s $prefix/quorvel-wine-packages ]] ||
        fail "$1: the prefix lacks its records"
    [[ -z $(compgen -G "$prefix.new.*") ]] || fail "$1: a staging folder is left beside the prefix"
    WINEPREFIX="$prefix" wineserver -k </dev/null >/dev/null 2>&1
}

# A file of our own inside the prefix tells whether it was made anew.
Sentinel() { touch "$prefix/drive_c/sentinel"; }
SentinelSurvived() { [[ -f $prefix/drive_c/sentinel ]]; }

RunAndCheck "a new prefix"
grep -q . "$prefix/quorvel-wine-packages" || fail "no Wine packages recorded"

Sentinel
RunAndCheck "a current prefix"
SentinelSurvived || fail "a current prefix was made anew"

Sentinel
rm "$prefix/quorvel-prefix-complete"
mkdir "$prefix.new.interrupted"
RunAndCheck "a prefix without its marker"
SentinelSurvived && fail "a prefix without its marker was used"

Sentinel
echo "wine32:i386 0.0" >>"$prefix/quorvel-wine-packages"
RunAndCheck "a prefix made with other Wine packages"
SentinelSurvived && fail "a prefix made with other Wine packages was used"

[[ $failures -eq 0 ]] && echo "the prefix is made anew exactly when its records are missing or differ"
exit $((failures > 0))
