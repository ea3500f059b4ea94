#!/usr/bin/env bash
# Installs what is missing, builds the DLL and hwid.exe, and prints this
# machine's identifier by running hwid.exe under Wine. Build output goes to
# stderr; stdout carries only the identifier.
set -uo pipefail
QUORVEL_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$QUORVEL_ROOT"
source scripts/wine-env.sh

{
    scripts/install-deps.sh &&
        { [[ -f build/windows/CMakeCache.txt ]] || cmake --preset windows; } &&
        cmake --build --preset windows --target hwid
} >&2 || exit 1

trap stop_wine EXIT
build/windows/wine-run.sh build/windows/bin/hwid.exe
