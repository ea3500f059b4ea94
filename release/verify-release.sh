#!/usr/bin/env bash
# Rebuilds a release package from the source and says whether a given ZIP is
# the same bytes: IDENTICAL (exit 0), DIFFERENT (exit 1), or refused (exit 2).
#
#   release/verify-release.sh --commit COMMIT --preset PRESET [--repo REPO] [--work DIR] ZIP
#
# The work is done by verify-release.py beside this file; its comment says how.
exec python3 "$(dirname "$0")/verify-release.py" "$@"
