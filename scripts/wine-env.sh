# Sourced by the scripts: the private Wine prefixes of the Windows builds and
# a way to stop everything Wine started in them.
QUORVEL_WINE_PREFIXES=("$QUORVEL_ROOT/build/windows/wineprefix" "$QUORVEL_ROOT/build/windows-clang/wineprefix"
    "$QUORVEL_ROOT/build/windows-x86/wineprefix" "$QUORVEL_ROOT/build/windows-libcxx/wineprefix"
    "$QUORVEL_ROOT/build/windows/addon/wineprefix" "$QUORVEL_ROOT/build/windows-x86/addon/wineprefix")
# The ARM64 build's, in the arm64 root (scripts/arm64-wine.sh).
QUORVEL_ARM64_WINE_PREFIX=$QUORVEL_ROOT/build/windows-arm64/wineprefix

stop_wine() {
    local prefix
    for prefix in "${QUORVEL_WINE_PREFIXES[@]}"; do
        if [[ -d $prefix ]]; then
            WINEPREFIX="$prefix" wineserver -k </dev/null >/dev/null 2>&1 || true
        fi
    done
    if [[ -d $QUORVEL_ARM64_WINE_PREFIX ]]; then
        "$QUORVEL_ROOT/scripts/arm64-wine.sh" stop "$QUORVEL_ARM64_WINE_PREFIX" </dev/null >/dev/null 2>&1 || true
    fi
}
