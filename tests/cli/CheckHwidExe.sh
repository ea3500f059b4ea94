#!/usr/bin/env bash
# hwid.exe with no arguments, under Wine: the identifier and a newline with
# exit 0; with WMI switched off, nothing on stdout, the reason on stderr and
# exit 1, for the identifier and for inspect alike (inspect --json also
# prints the reason as an object).
#
#   CheckHwidExe.sh --program HWID_EXE [--runner WINE_RUNNER]
set -u
usage() { echo "usage: $0 --program HWID_EXE [--runner WINE_RUNNER]" >&2; exit 2; }
runner= exe=
source "$(dirname "${BASH_SOURCE[0]}")/../options.sh"
ReadOptions --runner=runner --program=exe -- "$@"
runner=(${runner:+"$runner"})
[[ -n $exe ]] || usage
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"${runner[@]}" "$exe" >"$scratch/out" 2>"$scratch/err"
code=$?
if [[ $code -ne 0 ]] || ! grep -qxE 'WIN[0-9]{20}(-[0-9]{20}){5}' "$scratch/out" ||
    [[ $(wc -c <"$scratch/out") -ne 129 ]]; then
    echo "FAIL: exit $code, stdout '$(cat "$scratch/out")', stderr '$(cat "$scratch/err")'"
    exit 1
fi

# Only Wine can switch WMI off for one program.
if [[ ${#runner[@]} -eq 0 ]]; then
    echo "hwid.exe prints the identifier"
    exit 0
fi
failed=0
# Wine's own errors may come first; the tool's message is the last line. It
# names the step, when known, and the code Wine's WMI refuses with.
expect_without_wmi() {
    local start=$1
    shift
    WINEDEBUG=-all WINEDLLOVERRIDES=wbemprox=d "${runner[@]}" "$exe" "$@" >"$scratch/out" 2>"$scratch/err"
    local code=$? last
    last=$(tail -n 1 "$scratch/err" | tr -d '\r')
    if [[ $code -ne 1 || $last != "$start"* || $last != *", lasting: WMI is switched off or denied"* ]]; then
        echo "FAIL without WMI, hwid.exe $*: exit $code, stderr '$(cat "$scratch/err")'"
        failed=1
    fi
    # --json prints the same as an object; otherwise stdout stays empty.
    if [[ " $* " == *" --json "* ]]; then
        for field in '"step": "CoCreateInstance"' '"code": "0x80070005"' '"codeName": "E_ACCESSDENIED"' \
            '"kind": "lasting"'; do
            grep -qF "$field" "$scratch/out" ||
                { echo "FAIL without WMI, hwid.exe $*: no $field in '$(cat "$scratch/out")'"; failed=1; }
        done
    elif [[ -s $scratch/out ]]; then
        echo "FAIL without WMI, hwid.exe $*: stdout '$(cat "$scratch/out")'"
        failed=1
    fi
}
expect_without_wmi "hwid: no identifier: GenerateHwid returned 0 with 0x80070005 (E_ACCESSDENIED: "
expect_without_wmi "hwid: cannot read this machine's components: making WMI's locator (CoCreateInstance) failed with 0x80070005 (E_ACCESSDENIED: " \
    inspect
expect_without_wmi "hwid: cannot read this machine's components: making WMI's locator (CoCreateInstance) failed with 0x80070005 (E_ACCESSDENIED: " \
    inspect --json
[[ $failed -eq 0 ]] && echo "hwid.exe prints the identifier, and says why when there is none"
exit $failed
