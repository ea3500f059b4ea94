#!/usr/bin/env bash
# The addon as a module: it exports what Node-API looks for and nothing else,
# and imports only Windows' own DLLs, never a node.exe or node.dll (Node-API
# comes from whatever the host's executable is), nor a C++ runtime DLL.
#
#   CheckAddonModule.sh --module quorvel-hwid.node --objdump OBJDUMP
set -uo pipefail
usage() {
    echo "usage: $0 --module ADDON.node --objdump OBJDUMP" >&2
    exit 2
}
module= objdump=
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/options.sh"
ReadOptions --module=module --objdump=objdump -- "$@"
[[ -f $module && -n $objdump ]] || usage
headers=$("$objdump" -p "$module") || { echo "FAIL: $objdump cannot read $module"; exit 1; }
failures=0
# binutils prints "DLL Name: X", LLVM's objdump "    DLL Name: X" too.
imports=$(sed -nE 's/^\s*DLL Name: (.*)$/\1/p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u | paste -sd ' ')
for dll in $imports; do
    case $dll in
    kernel32.dll | advapi32.dll | ole32.dll | oleaut32.dll | msvcrt.dll) ;;
    *) echo "FAIL: $module imports $dll, which is not one of Windows' own DLLs that the library needs"
        failures=$((failures + 1)) ;;
    esac
done
# Export names: binutils lists "[   0] name" in its name pointer table,
# LLVM's objdump "  1  0x2568  name" under "Export Table:".
exports=$(awk '
    /^The Export Tables|^Export Table:/ { inside = 1; next }
    inside && /^(The |PE File|Sections:)/ { inside = 0 }
    inside && /^[[:space:]]+\[ *[0-9]+\] [A-Za-z_]/ { print $NF }
    inside && /^[[:space:]]+[0-9]+[[:space:]]+0x[0-9a-fA-F]+[[:space:]]+[A-Za-z_]/ { print $NF }' <<<"$headers" |
    sort -u | paste -sd ' ')
if [[ $exports != "napi_register_module_v1 node_api_module_get_api_version_v1" ]]; then
    echo "FAIL: $module exports '$exports', not just napi_register_module_v1 and node_api_module_get_api_version_v1"
    failures=$((failures + 1))
fi
if [[ $failures -ne 0 ]]; then
    exit 1
fi
echo "$module imports $imports and exports $exports"
