# Sourced by the checks of built artifacts. ReadOptions reads the script's
# arguments as "--name VALUE" pairs, each into the variable that the
# script's "--name=variable" pair gives it, and calls the script's own usage
# for anything else:
#   ReadOptions --program=exe --runner=runner -- "$@"
ReadOptions() {
    local -A variables=()
    while [[ $# -gt 0 && $1 != -- ]]; do
        variables[${1%%=*}]=${1#*=}
        shift
    done
    shift
    while [[ $# -gt 0 ]]; do
        [[ $# -ge 2 && -n ${variables[$1]:-} ]] || usage
        printf -v "${variables[$1]}" '%s' "$2"
        shift 2
    done
}
