#!/usr/bin/env bash
# Makes the Windows technician's packages: cross-builds tav100.exe, tav100-cli.exe and the
# image builder (mingw-w64, into build-win64), then writes
#   build-win64/tav100-setup-<version>.exe   the installer (NSIS), per user, no administrator
#   build-win64/tav100-<version>-win64.zip   the same files to unpack and run
# with the guide (instrukcja.html) and the licences (licencje.txt) beside the programs. The
# files go through build-win64/package/ first, stripped of their debugging information.
#
# Signing: with TAV_SIGN_PKCS12 naming a .p12 file and its password in TAV_SIGN_PASSWORD
# (or in the file TAV_SIGN_PASSWORD_FILE), the programs, the uninstaller and the installer
# are signed (osslsigncode, SHA-256), with a timestamp when TAV_SIGN_TIMESTAMP names a
# server. The password goes to a file of mode 0600 in a private folder, removed at the
# end; it is never put on a command line. Without TAV_SIGN_PKCS12 the packages are unsigned.
#
# Usage: scripts/package-windows.sh
#        scripts/package-windows.sh --relabel VERSION
# --relabel makes only an installer of the files staged last that registers itself as
# VERSION (build-win64/package/tav100-setup-VERSION.exe, unsigned): an older build for the
# tests to upgrade over.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

RELABEL=
if [ "${1:-}" = "--relabel" ]; then
    RELABEL=${2:?--relabel needs a version}
elif [ $# -gt 0 ]; then
    echo "usage: scripts/package-windows.sh [--relabel VERSION]" >&2
    exit 2
fi

PACKAGES=(cmake ninja-build googletest nlohmann-json3-dev mingw-w64 g++-mingw-w64-x86-64-posix
          wine64 wine librsvg2-bin icoutils nsis osslsigncode zip)
scripts/install-packages.sh "${PACKAGES[@]}"

BUILD=$ROOT/build-win64
COPYRIGHT=$(grep -m1 '^Copyright ' packaging/copyright)

# The installer of the staged files, registering itself as version $1, written to $2.
# Further arguments go to makensis.
make_installer() {
    local version=$1 out=$2
    shift 2
    local major minor patch tweak
    IFS=. read -r major minor patch tweak <<<"$version"
    rm -f "$out"
    makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" \
        -DVERSION_QUAD="${major:-0}.${minor:-0}.${patch:-0}.${tweak:-0}" -DSTAGE="$STAGE" \
        -DICON="$BUILD/packaging/windows/tav100.ico" -DOUTFILE="$out" -DCOPYRIGHT="$COPYRIGHT" \
        "$@" packaging/windows/tav100.nsi
}

if [ -n "$RELABEL" ]; then
    STAGE=$(find "$BUILD/package" -mindepth 1 -maxdepth 1 -type d -name 'tav100-*-win64' 2>/dev/null)
    [ -n "$STAGE" ] || { echo "nothing staged: run scripts/package-windows.sh first" >&2; exit 1; }
    make_installer "$RELABEL" "$BUILD/package/tav100-setup-$RELABEL.exe"
    echo "Installer: $BUILD/package/tav100-setup-$RELABEL.exe (the files of $(basename "$STAGE"))"
    exit 0
fi

source scripts/windows-wine.sh
unset DISPLAY WAYLAND_DISPLAY # the build's generators need no display

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$BUILD" --target tav100 tav100-cli tav100-imagebuilder tav_windows_licences

cache() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
VERSION=$(cache CMAKE_PROJECT_VERSION) # from project() in the top CMakeLists.txt

# The files of both packages, as they are installed.
STAGE=$BUILD/package/tav100-$VERSION-win64
rm -rf "$BUILD/package"
mkdir -p "$STAGE"
for program in src/win32app/tav100.exe src/cli/tav100-cli.exe \
    tools/imagebuilder/tav100-imagebuilder.exe; do
    x86_64-w64-mingw32-strip -o "$STAGE/$(basename "$program")" "$BUILD/$program"
done
cp packaging/windows/instrukcja.html "$BUILD/packaging/windows/licencje.txt" "$STAGE/"

SIGN_DEFINE=()
if [ -n "${TAV_SIGN_PKCS12:-}" ]; then
    [ -f "$TAV_SIGN_PKCS12" ] || { echo "TAV_SIGN_PKCS12: no file $TAV_SIGN_PKCS12" >&2; exit 1; }
    if [ -z "${TAV_SIGN_PASSWORD_FILE:-}" ]; then
        : "${TAV_SIGN_PASSWORD:?TAV_SIGN_PKCS12 needs its password in TAV_SIGN_PASSWORD or TAV_SIGN_PASSWORD_FILE}"
        PRIVATE=$(mktemp -d) # mode 0700
        trap 'rm -rf "$PRIVATE"' EXIT
        export TAV_SIGN_PASSWORD_FILE=$PRIVATE/password
        (umask 077 && printf '%s' "$TAV_SIGN_PASSWORD" >"$TAV_SIGN_PASSWORD_FILE")
    fi
    export TAV_SIGN_PKCS12
    for program in "$STAGE"/*.exe; do
        scripts/sign-windows.sh "$program"
    done
    SIGN_DEFINE=(-DSIGN="$ROOT/scripts/sign-windows.sh")
else
    echo "No certificate (TAV_SIGN_PKCS12 not set): the packages are not signed."
fi

INSTALLER=$BUILD/tav100-setup-$VERSION.exe
make_installer "$VERSION" "$INSTALLER" "${SIGN_DEFINE[@]}"

ZIP=$BUILD/tav100-$VERSION-win64.zip
rm -f "$ZIP"
(cd "$BUILD/package" && zip -q -X -r "$ZIP" "$(basename "$STAGE")")

echo "Installer: $INSTALLER"
echo "Zip:       $ZIP"
