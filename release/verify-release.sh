#!/usr/bin/env bash
# Rebuilds a release package from the source and says whether a given ZIP is
# the same bytes: IDENTICAL (exit 0), DIFFERENT (exit 1), or refused (exit 2).
#
#   release/verify-release.sh --commit COMMIT --preset PRESET [--repo REPO] [--work DIR] ZIP
#
# The work is done by verify-release.py beside this file; its comment says how.
# It reads the package with its own readers of the two formats, not with
# Python's zipfile or tarfile, so any python3 of 3.7 or later will do.
if ! command -v python3 >/dev/null 2>&1; then
    echo "verify-release: no python3 on PATH: the check needs Python 3.7 or later" >&2
    exit 2
fi
if ! python3 -c 'import sys; sys.exit(0 if sys.version_info >= (3, 7) else 1)' </dev/null >/dev/null 2>&1; then
    echo "verify-release: $(command -v python3) is not Python 3.7 or later, which the check needs" >&2
    exit 2
fi
exec python3 "$(dirname "$0")/verify-release.py" "$@"
