#!/usr/bin/env bash
# Two hosts on one machine give the same identifier, whatever their own
# ANSI code page: a host built with a UTF-8 activeCodePage manifest and one
# without, each through the library on a fake WMI with a character outside
# ASCII, and each through the DLL on the real WMI. The host without the
# manifest gets exactly what the library made before it read the system's
# code page.
#
#   CheckCodePageHosts.sh --runner WINE_RUNNER --plain HOST_EXE --utf8 HOST_EXE
set -uo pipefail
usage() { echo "usage: $0 --runner WINE_RUNNER --plain HOST_EXE --utf8 HOST_EXE" >&2; exit 2; }
runner= plain= utf8=
source "$(dirname "${BASH_SOURCE[0]}")/../options.sh"
ReadOptions --runner=runner --plain=plain --utf8=utf8 -- "$@"
runner=(${runner:+"$runner"})
[[ -n $plain && -n $utf8 ]] || usage
fail() { echo "FAILED: $*" >&2; exit 1; }

# The value of one "name: value" line of a host's output.
line() { sed -n "s/^$1: //p" <<<"$2" | tr -d '\r'; }

plain_out=$("${runner[@]}" "$plain") || fail "the host without a manifest exited $?"
utf8_out=$("${runner[@]}" "$utf8") || fail "the host with the UTF-8 manifest exited $?"
printf 'without a manifest:\n%s\nwith the UTF-8 manifest:\n%s\n' "$plain_out" "$utf8_out"

[[ $(line 'process code page' "$utf8_out") == 65001 ]] || fail "the manifest did not make UTF-8 the host's code page"
[[ $(line 'process code page' "$plain_out") != 65001 ]] || fail "the host without a manifest has UTF-8 too"
[[ $(line library "$plain_out") == WIN* ]] || fail "no identifier through the fake WMI"
[[ $(line library "$plain_out") == "$(line library "$utf8_out")" ]] ||
    fail "the two hosts' identifiers through the fake WMI differ"
[[ $(line library "$plain_out") == "$(line 'own code page' "$plain_out")" ]] ||
    fail "the host without a manifest no longer gets the identifier it got before"
[[ $(line library "$utf8_out") != "$(line 'own code page' "$utf8_out")" ]] ||
    fail "the UTF-8 host's own code page gives the same bytes: the check shows nothing"
[[ $(line dll "$plain_out") == WIN* ]] || fail "no identifier from the DLL"
[[ $(line dll "$plain_out") == "$(line dll "$utf8_out")" ]] || fail "the two hosts' identifiers from the DLL differ"
echo "both hosts give the same identifiers"
