#!/usr/bin/env bash
# The hwid program as a shell runs it: the exit code of each subcommand, and
# under --json one object on standard output for every exit 2; an
# output that cannot be written (a full disk, a closed descriptor) is exit 2
# with a message, -q writes nothing and so cannot fail, "-" stops
# reading an endless standard input after its limit, and the shared table
# of awkward arguments and standard-input bytes gives its answers. A native build is run
# without --runner; a Windows one with Wine's, another machine's with QEMU.
#
#   CheckHwidProgram.sh --program HWID [--runner WINE_RUNNER|EMULATOR]
set -u
usage() { echo "usage: $0 --program HWID [--runner WINE_RUNNER]" >&2; exit 2; }
runner= exe=
source "$(dirname "${BASH_SOURCE[0]}")/../options.sh"
ReadOptions --runner=runner --program=exe -- "$@"
[[ -n $exe ]] || usage
command=("$exe")
[[ -n $runner ]] && command=(env WINEDEBUG=-all "$runner" "$exe")
run() { "${command[@]}" "$@"; }
id=WIN73935304554788806030-11457950149731824137-15318094164951537758-84238257812874460740-14695981039346656037-18041407844262858618
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
: >"$scratch/empty"

# expect NAME CODE STDERR: the last run's exit code and its whole stderr
# (whose lines end in CRLF on Windows).
expect() {
    local err
    err=$(tr -d '\r' <"$scratch/err")
    if [[ $code -ne $2 || $err != "$3" ]]; then
        echo "FAIL $1: exit $code, stderr '$err'; expected exit $2, stderr '$3'"
        failed=1
    fi
}

# Only the Windows program reads this machine, through WMI; a Linux one
# (natively or under an emulator) cannot.
machine=2
[[ $exe == *.exe ]] && machine=0
other=${id:0:126}00
#     code      stdin         arguments
codes=(
    "0          -             check $id"
    "1          -             check ${id:1}"
    "1          empty         check -"
    "1          long          check -"
    "2          -             check"
    "0          -             compare $id $id"
    "1          -             compare $id $other"
    "2          -             compare $id WIN"
    "2          empty         compare - $id"
    "2          long          compare - $id"
    "2          -             compare $id $id --min-matching 7"
    "0          -             explain $id"
    "2          -             explain -q WIN"
    "2          -             frobnicate"
    "0          -             --version"
    "$machine   -             inspect"
    "$machine   -             -q"
)
for row in "${codes[@]}"; do
    read -r expected input arguments <<<"$row"
    # shellcheck disable=SC2086 # the arguments are words
    case $input in
    -) run $arguments </dev/null >/dev/null 2>&1 ;;
    empty) run $arguments <"$scratch/empty" >/dev/null 2>&1 ;;
    long) head -c 5000 /dev/zero | tr '\0' 1 | run $arguments >/dev/null 2>&1 ;;
    esac
    code=$?
    if [[ $code -ne $expected ]]; then
        echo "FAIL hwid $arguments (stdin $input): exit $code, expected $expected"
        failed=1
    fi
done

# Under --json every exit 2 prints one object on standard output: the
# message standard error has, without "hwid: ", and for a malformed
# identifier which argument it is (and its message begins with that name)
# and the offset.
#          argument  stdin  arguments
json_cases=(
    "STORED    -      compare --json ${id:1} $id"
    "REPORTED  -      compare --json $id WIN"
    "STORED    empty  compare --json - $id"
    "REPORTED  long   compare --json $id -"
    "ID        -      explain --json WIN"
    "ID        long   explain - --json"
    "none      -      compare --json $id $id --min-matching 7"
    "none      -      compare --json $id"
    "none      -      check --json"
    "none      -      frobnicate --json"
    "none      -      explain --json --frobnicate $id"
)
[[ $machine -eq 2 ]] && json_cases+=("none      -      inspect --json")
for row in "${json_cases[@]}"; do
    read -r argument input arguments <<<"$row"
    # shellcheck disable=SC2086 # the arguments are words
    case $input in
    -) run $arguments </dev/null >"$scratch/out" 2>"$scratch/err" ;;
    empty) run $arguments <"$scratch/empty" >"$scratch/out" 2>"$scratch/err" ;;
    long) head -c 5000 /dev/zero | tr '\0' 1 | run $arguments >"$scratch/out" 2>"$scratch/err" ;;
    esac
    code=$?
    problem=$(python3 - "$scratch/out" "$scratch/err" "$argument" 2>&1 <<'PY'
import json, sys
out = open(sys.argv[1], encoding="utf-8").read()
err = open(sys.argv[2], encoding="utf-8").read().replace("\r", "")
argument = sys.argv[3]
try:
    value = json.loads(out)
except ValueError:
    sys.exit(f"standard output is not one JSON object: {out!r}")
keys = ["schema", "error"] + ([] if argument == "none" else ["argument", "offset"])
if not isinstance(value, dict) or list(value) != keys or value["schema"] != 1:
    sys.exit(f"the object is not {keys} with schema 1: {out!r}")
if err != f"hwid: {value['error']}\n":
    sys.exit(f"standard error {err!r} is not the object's error")
if argument != "none" and (value["argument"] != argument or not value["error"].startswith(argument + " ") or
                           type(value["offset"]) is not int):
    sys.exit(f"the object does not name {argument} and an offset: {out!r}")
PY
    )
    if [[ $code -ne 2 || -n $problem ]]; then
        echo "FAIL hwid $arguments (stdin $input): exit $code (expected 2) $problem"
        failed=1
    fi
done

run check "$id" >/dev/full 2>"$scratch/err"
code=$?
expect "check >/dev/full" 2 "hwid: cannot write the output"

run explain --json "$id" >&- 2>"$scratch/err"
code=$?
expect "explain with stdout closed" 2 "hwid: cannot write the output"

# A reader that has gone away: a write that fails like any other, not a
# SIGPIPE that ends the program (exit 141) with no message.
python3 -c 'import os, subprocess, sys
read, write = os.pipe()
os.close(read)
sys.exit(subprocess.call(sys.argv[1:], stdout=write))' "${command[@]}" explain --json "$id" 2>"$scratch/err"
code=$?
expect "explain into a pipe with no reader" 2 "hwid: cannot write the output"

run check -q "$id" >/dev/full 2>"$scratch/err"
code=$?
expect "check -q >/dev/full" 0 ""

cat /dev/zero | timeout 60 "${command[@]}" check - 2>"$scratch/err"
code=$?
expect "an endless line on standard input" 1 \
    "hwid: ID is not a hardware identifier: more than 4096 bytes on standard input before the line end"

# Arguments and standard-input bytes that a platform could change on the
# way in: every build gives the table's exit code and JSON.
python3 "$(dirname "${BASH_SOURCE[0]}")/CheckAwkwardInput.py" "$(dirname "${BASH_SOURCE[0]}")/AwkwardInput.json" \
    "${command[@]}" || failed=1

[[ $failed -eq 0 ]] && echo "hwid exits as documented, reports what it cannot write and stops reading at its limit"
exit $failed
