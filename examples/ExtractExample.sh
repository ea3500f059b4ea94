#!/usr/bin/env bash
# Prints the code of one README example: the fenced block that follows the
# line "<!-- example: NAME -->". Fails if there is none, or it is empty.
set -euo pipefail
readme=$1 name=$2
awk -v marker="<!-- example: $name -->" '
    state == 0 && $0 == marker { state = 1; next }
    state == 1 { if ($0 !~ /^```/) exit 2; state = 2; next }
    state == 2 && /^```[[:space:]]*$/ { state = 3; exit }
    state == 2 { print }
    END { if (state != 3) exit 2 }
' "$readme" || { echo "$readme has no example '$name' (a fenced block after <!-- example: $name -->)" >&2; exit 1; }
