#!/usr/bin/env bash
# Runs the console transcripts of a markdown file (the README, a page of
# the docs) with this build's hwid: each "$ " line of its ```console blocks
# is run in one shell, in order, and what it prints (standard output and
# error together) must be exactly the lines that follow it.
#
#   CheckReadmeTranscripts.sh MARKDOWN_FILE HWID_DIR
set -u
[[ $# -eq 2 && -f $1 && -d $2 ]] || { echo "usage: $0 MARKDOWN_FILE HWID_DIR" >&2; exit 2; }
document=$1 hwid_dir=$2
name=$(basename "$document")
export PATH="$hwid_dir:$PATH"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

commands=() expected=() lines=()
in_block=0 number=0
while IFS= read -r line || [[ -n $line ]]; do
    number=$((number + 1))
    if [[ $in_block -eq 0 ]]; then
        [[ $line == '```console' ]] && in_block=1
        continue
    fi
    if [[ $line == '```' ]]; then
        in_block=0
    elif [[ $line == '$ '* ]]; then
        commands+=("${line#\$ }") expected+=("") lines+=("$number")
    elif [[ ${#commands[@]} -gt 0 ]]; then
        expected[-1]+="$line"$'\n'
    fi
done <"$document"

if [[ ${#commands[@]} -eq 0 ]]; then
    echo "FAIL: no console transcript in $document"
    exit 1
fi
failed=0 status=0
for i in "${!commands[@]}"; do
    (exit "$status")
    eval "${commands[i]}" >"$scratch/out" 2>&1
    status=$?
    printf '%s' "${expected[i]}" >"$scratch/expected"
    if ! cmp -s "$scratch/out" "$scratch/expected"; then
        echo "FAIL $name line ${lines[i]}: ${commands[i]}"
        diff "$scratch/expected" "$scratch/out"
        failed=1
    fi
done
[[ $failed -eq 0 ]] && echo "${#commands[@]} commands in $name print what it shows"
exit $failed
