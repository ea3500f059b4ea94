#!/usr/bin/env bash
# The addon in Windows builds of Node.js under Wine, in a prefix of its own
# set to Windows 10 (Node refuses older versions): the platform's package,
# packed and installed as npm installs it for that platform, holds exactly
# the addon, with the notices of the DLL's components (the runtime they are
# both linked with) as inside it; generateHwid() and generateHwidSync() give the identifier that
# the DLL (hwid.exe) gives in the same prefix, in every Node given, in 100
# concurrent calls, in a worker and from a copy of node.exe under another
# name; with WMI switched off both fail with ERR_HWID_UNAVAILABLE and the
# library's reason; and, with the test build of the addon, a stalled WMI
# keeps no timer from firing and the call fails within the test build's
# bound with the timeout's code. Prints the time of each Node run. Exits 77
# (skipped) when the runner cannot run these programs here.
#
#   CheckAddon.sh --runner RUNNER --node "NODE.EXE..." --hwid HWID_EXE --cpu x64|ia32|arm64
#                 --tarball PACKAGE.tgz --addon ADDON.node --test-addon ADDON.node --bound MS
#                 --notices DLL_NOTICES --native NATIVE_JS --checks CHECKS_MJS --work DIR
set -uo pipefail
usage() {
    echo "usage: $0 --runner RUNNER --node \"NODE.EXE...\" --hwid HWID_EXE --cpu CPU --tarball PACKAGE.tgz" \
        "--addon ADDON.node --test-addon ADDON.node --bound MS --notices DLL_NOTICES --native NATIVE_JS" \
        "--checks CHECKS_MJS --work DIR" >&2
    exit 2
}
runner= nodes= hwid= cpu= tarball= addon= test_addon= bound= notices= native= checks= work=
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/options.sh"
ReadOptions --runner=runner --node=nodes --hwid=hwid --cpu=cpu --tarball=tarball --addon=addon \
    --test-addon=test_addon --bound=bound --notices=notices --native=native --checks=checks --work=work -- "$@"
[[ -n $runner && -n $nodes && -n $hwid && $cpu =~ ^(x64|ia32|arm64)$ && -n $tarball && -n $addon &&
    -n $test_addon && $bound =~ ^[0-9]+$ && -n $notices && -n $native && -n $checks && -n $work ]] || usage
read -ra nodes <<<"$nodes"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/app"
# The platform's package as npm installs it on that platform: an optional
# dependency, as quorvel-hwid names it, selected by its os and cpu.
package=$(basename "$tarball" | sed -E 's/-[0-9][^-]*\.tgz$//')
printf '{ "name": "app", "version": "1.0.0", "private": true, "optionalDependencies": { "%s": "file:%s" } }\n' \
    "$package" "$tarball" >"$work/app/package.json"
if ! (cd "$work/app" && npm install --os=win32 --cpu="$cpu" --ignore-scripts --no-audit --no-fund \
    --loglevel=error) >"$work/npm.log" 2>&1; then
    echo "FAIL: npm could not install $tarball:"
    cat "$work/npm.log"
    exit 1
fi
installed=$(cd "$work/app/node_modules" && find . -mindepth 1 -not -name .package-lock.json | sort | paste -sd ' ')
wanted="./$package ./$package/LICENSE ./$package/README.md ./$package/THIRD-PARTY-NOTICES.txt"
wanted+=" ./$package/package.json ./$package/quorvel-hwid.node"
[[ $installed == "$wanted" ]] || fail "the installed tree is '$installed', not '$wanted'"
cmp -s "$work/app/node_modules/$package/quorvel-hwid.node" "$addon" ||
    fail "the installed quorvel-hwid.node is not the built addon"
# Components NOTICES FILE BINARY: each component of the notices that is
# inside BINARY, by its name, packages and licence files.
Components() {
    awk -v binary="$2" '
        /^    inside:  / { keep = index(", " substr($0, 14) ",", ", " binary ",") > 0; if (keep) print name; next }
        /^    (from|licence):|^             / { if (keep) print; next }
        /^[^ =]/ { name = $0; keep = 0 }
        /^=/ { exit }' "$1"
}
module_notices=$work/app/node_modules/$package/THIRD-PARTY-NOTICES.txt
if [[ $(Components "$module_notices" quorvel-hwid.node) != "$(Components "$notices" QuorvelHwidGenerator.dll)" ]]; then
    fail "the package's notices name other components than the DLL's:"
    diff <(Components "$notices" QuorvelHwidGenerator.dll) <(Components "$module_notices" quorvel-hwid.node)
elif [[ -z $(Components "$module_notices" quorvel-hwid.node) ]]; then
    fail "the package's notices name no component inside quorvel-hwid.node"
fi
# Only what is in the installed tree runs below.
cp "$native" "$work/native.mjs"
cp "$checks" "$work/addon-checks.mjs"

# Windows paths for Windows Node: Wine maps / to Z:.
Win() { printf 'Z:%s' "$1"; }

# Node's settings, then the DLL's identifier in this prefix.
"$runner" winecfg /v win10 </dev/null >"$work/winecfg.log" 2>&1
code=$?
if [[ $code -eq 77 ]]; then
    echo "skipped: $(tail -n 1 "$work/winecfg.log")"
    exit 77
elif [[ $code -ne 0 ]]; then
    echo "FAIL: winecfg /v win10 exited $code:"
    cat "$work/winecfg.log"
    exit 1
fi
expected=$("$runner" "$hwid" </dev/null 2>"$work/hwid.log" | tr -d '\r')
if [[ ! $expected =~ ^WIN[0-9]{20}(-[0-9]{20}){5}$ ]]; then
    echo "FAIL: $hwid printed '$expected':"
    cat "$work/hwid.log"
    exit 1
fi
echo "the DLL's identifier here: $expected"

# RunNode LABEL NODE_EXE MODE [ARGS...] [-- ENVIRONMENT...]: one run of the
# checks, its output in a file (a pipe would fail it), shown with its time.
RunNode() {
    local label=$1 exe=$2 mode=$3 started code output=$work/$1.out
    shift 3
    local arguments=() environment=()
    while [[ $# -gt 0 && $1 != -- ]]; do
        arguments+=("$1")
        shift
    done
    [[ $# -gt 0 ]] && shift
    environment=("$@")
    started=$(date +%s%N)
    env "${environment[@]}" "$runner" "$exe" "$(Win "$work/addon-checks.mjs")" "$mode" \
        --native "$(Win "$work/native.mjs")" --app "$(Win "$work/app")" "${arguments[@]}" \
        </dev/null >"$output" 2>&1
    code=$?
    echo "== $label ($mode): $(((($(date +%s%N) - started) / 1000000))) ms"
    tr -d '\r' <"$output" | sed 's/^/  /'
    if [[ $code -eq 77 ]]; then
        echo "skipped: $label cannot run here"
        exit 77
    fi
    [[ $code -eq 0 ]] || fail "$label ($mode) exited $code"
}

for exe in "${nodes[@]}"; do
    label=$(basename "$(dirname "$(dirname "$exe")")")
    RunNode "$label" "$exe" identifier --expect "$expected"
done
# Electron's executable is named for the app: Node-API comes from whatever
# the host process's executable is.
cp "${nodes[0]}" "$work/QuorvelTestApp.exe"
RunNode renamed "$work/QuorvelTestApp.exe" identifier --expect "$expected"
# WMI switched off: CoCreateInstance of the locator is refused (access
# denied), which is no passing fault.
RunNode unavailable "${nodes[0]}" unavailable --reason 80070005 -- WINEDLLOVERRIDES=wbemprox=d
# A stalled WMI, in the test build: the timeout's code, a bound of the
# library's own.
RunNode stalled "${nodes[0]}" stalled --addon "$(Win "$test_addon")" --bound "$bound" --expect "$expected" \
    --reason 800705B4

if [[ $failures -ne 0 ]]; then
    echo "$failures failed"
    exit 1
fi
echo "the addon gives the DLL's identifier in every Node here"
