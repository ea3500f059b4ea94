#!/usr/bin/env bash
# hwid's standard streams as a shell gives them: an output that cannot be
# written (a full disk, a closed descriptor) is exit 2 with a message, -q
# writes nothing and so cannot fail, and "-" stops reading an endless
# standard input after its limit. RUNNER is empty for a native build.
set -u
runner=$1 exe=$2
command=("$exe")
[[ -n $runner ]] && command=(env WINEDEBUG=-all "$runner" "$exe")
run() { "${command[@]}" "$@"; }
id=WIN73935304554788806030-11457950149731824137-15318094164951537758-84238257812874460740-14695981039346656037-18041407844262858618
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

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

run check "$id" >/dev/full 2>"$scratch/err"
code=$?
expect "check >/dev/full" 2 "hwid: cannot write the output"

run explain --json "$id" >&- 2>"$scratch/err"
code=$?
expect "explain with stdout closed" 2 "hwid: cannot write the output"

run check -q "$id" >/dev/full 2>"$scratch/err"
code=$?
expect "check -q >/dev/full" 0 ""

cat /dev/zero | timeout 60 "${command[@]}" check - 2>"$scratch/err"
code=$?
expect "an endless line on standard input" 1 \
    "hwid: not a hardware identifier: more than 4096 bytes on standard input before the line end"

[[ $failed -eq 0 ]] && echo "hwid reports what it cannot write and stops reading at its limit"
exit $failed
