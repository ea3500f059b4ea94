#!/usr/bin/env bash
# Installs what is missing, builds the DLL and hwid.exe, and prints this
# machine's identifier by running hwid.exe under Wine. Build output goes to
# stderr; stdout carries only the identifier.
set -euo pipefail
QUORVEL_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$QUORVEL_ROOT"
source scripts/wine-env.sh

{
    scripts/install-deps.sh
    cmake --preset windows
    cmake --build --preset windows --target hwid
} >&2

trap stop_wine EXIT
build/windows/wine-run.sh build/windows/bin/hwid.exe
