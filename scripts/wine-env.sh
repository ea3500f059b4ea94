# Sourced by the scripts: the private Wine prefix of the windows build and a
# way to stop everything Wine started in it.
QUORVEL_WINE_PREFIX="$QUORVEL_ROOT/build/windows/wineprefix"

stop_wine() {
    if [[ -d $QUORVEL_WINE_PREFIX ]]; then
        WINEPREFIX="$QUORVEL_WINE_PREFIX" wineserver -k </dev/null >/dev/null 2>&1 || true
    fi
}
