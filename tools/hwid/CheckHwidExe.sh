#!/usr/bin/env bash
# hwid.exe with no arguments, under Wine: the identifier and a newline with
# exit 0; with WMI switched off, nothing on stdout, a reason on stderr and
# exit 1.
set -u
runner=$1 exe=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$runner" "$exe" >"$scratch/out" 2>"$scratch/err"
code=$?
if [[ $code -ne 0 ]] || ! grep -qxE 'WIN[0-9]{20}(-[0-9]{20}){5}' "$scratch/out" ||
    [[ $(wc -c <"$scratch/out") -ne 129 ]]; then
    echo "FAIL: exit $code, stdout '$(cat "$scratch/out")', stderr '$(cat "$scratch/err")'"
    exit 1
fi

WINEDLLOVERRIDES=wbemprox=d "$runner" "$exe" >"$scratch/out" 2>"$scratch/err"
code=$?
if [[ $code -ne 1 || -s $scratch/out ]] || ! grep -q 'no identifier' "$scratch/err"; then
    echo "FAIL without WMI: exit $code, stdout '$(cat "$scratch/out")', stderr '$(cat "$scratch/err")'"
    exit 1
fi
echo "hwid.exe prints the identifier, and says why when there is none"
