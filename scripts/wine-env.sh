# Sourced by the scripts: the private Wine prefixes of the Windows builds and
# a way to stop everything Wine started in them.
QUORVEL_WINE_PREFIXES=("$QUORVEL_ROOT/build/windows/wineprefix" "$QUORVEL_ROOT/build/windows-clang/wineprefix"
    "$QUORVEL_ROOT/build/windows-x86/wineprefix")

stop_wine() {
    local prefix
    for prefix in "${QUORVEL_WINE_PREFIXES[@]}"; do
        if [[ -d $prefix ]]; then
            WINEPREFIX="$prefix" wineserver -k </dev/null >/dev/null 2>&1 || true
        fi
    done
}
