# Sourced by the Windows scripts (test-windows.sh, package-windows.sh): Wine for the
# cross build's own generators and the tests, in prefixes of the build's own, with menu
# building off so that nothing of the prefixes lands in the host's menus.
#   WINE, WINESERVER           the 64-bit loader and the server
#   TAV_WINE_CLEAN             a prefix as wineboot leaves it, copied for each fresh one
#   wine_prefix DIR            makes DIR a fresh prefix unless it is one already
#   WINEPREFIX                 build-win64/wineprefix, made by wine_prefix
WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
WINESERVER=$(command -v wineserver || true)
[ -n "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver

export WINEDEBUG=-all
# No Mono or Gecko download prompts; no menu entries or file associations on the host.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

TAV_WINE_CLEAN=$ROOT/build-win64/wineprefix-clean

# A prefix as wineboot makes it, once; every fresh prefix is a copy of it (a second).
wine_prefix() {
    local dir=$1
    [ -f "$dir/system.reg" ] && return 0
    if [ ! -f "$TAV_WINE_CLEAN/system.reg" ]; then
        rm -rf "$TAV_WINE_CLEAN"
        mkdir -p "$(dirname "$TAV_WINE_CLEAN")"
        WINEPREFIX=$TAV_WINE_CLEAN "$WINE" wineboot --init >/dev/null 2>&1
        WINEPREFIX=$TAV_WINE_CLEAN "$WINESERVER" -w
    fi
    rm -rf "$dir"
    cp -a "$TAV_WINE_CLEAN" "$dir"
}

export WINEPREFIX=$ROOT/build-win64/wineprefix
wine_prefix "$WINEPREFIX"
