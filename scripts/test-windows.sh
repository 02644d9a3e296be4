#!/usr/bin/env bash
# Cross-builds the Windows programs and tests with mingw-w64 into build-win64 and runs the
# tests under Wine in a Wine prefix of their own, on a virtual display (Xvfb) for the
# windows, whose tests run in a Polish locale and save their screenshots in
# build-win64/screenshots. The devices are Linux
# pseudo-terminals mapped as COM ports: a null-modem pair (tav100-ptylink) and the device
# emulator. Then the packages (scripts/package-windows.sh), signed with a throwaway
# certificate, are installed, upgraded and removed in a fresh prefix of 144 DPI.
# Usage: scripts/test-windows.sh [linux-build-dir]   (default: build; the Linux
# helpers, the emulator, the pair and the modem-line preload, are built there if missing)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

PACKAGES=(mingw-w64 g++-mingw-w64-x86-64-posix wine64 wine xvfb locales librsvg2-bin icoutils
          nsis osslsigncode zip unzip openssl)
scripts/install-packages.sh "${PACKAGES[@]}"

# Wine takes its language from the locale: tav100.exe's message boxes read Tak and Nie
# in pl_PL.UTF-8 (the windows' tests set it for themselves).
if ! locale -a | grep -qix 'pl_PL\.utf-\?8'; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO sed -i 's/^# *\(pl_PL\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    $SUDO locale-gen >/dev/null
fi

LINUX=${1:-build}
LINUX=$(realpath -m "$LINUX")
if [ ! -f "$LINUX/CMakeCache.txt" ]; then
    cmake -S . -B "$LINUX" -G Ninja >/dev/null
fi
cmake --build "$LINUX" --target tav100-emulator tav100-ptylink tavmodemlines
PRELOAD=$LINUX/tests/windows/libtavmodemlines.so

BUILD=$ROOT/build-win64
# WINE, WINESERVER, the prefix build-win64/wineprefix and wine_prefix for fresh ones.
source scripts/windows-wine.sh
unset DISPLAY WAYLAND_DISPLAY

# The build runs Windows programs too (the built-in image's generators), in this prefix.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DTAV_WINE_PRELOAD="$PRELOAD" >/dev/null
cmake --build "$BUILD"

# The Linux ends of the lines; stopped on every way out, with the prefixes' servers.
PIDS=()
PACKAGE_PREFIX=$BUILD/wineprefix-package
SIGNING=
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$WINESERVER" -k 2>/dev/null || true
    WINEPREFIX=$PACKAGE_PREFIX "$WINESERVER" -k 2>/dev/null || true
    [ -z "$SIGNING" ] || rm -rf "$SIGNING"
}
trap cleanup EXIT

# First line(s) of a helper's output once it has written them.
first_lines() {
    local file=$1 count=$2
    for _ in $(seq 100); do
        [ "$(wc -l <"$file")" -ge "$count" ] && { head -n "$count" "$file"; return 0; }
        sleep 0.1
    done
    echo "no terminal from $file" >&2
    return 1
}

"$LINUX/tests/windows/tav100-ptylink" >"$BUILD/ptylink.out" &
PIDS+=($!)
mapfile -t LINE < <(first_lines "$BUILD/ptylink.out" 3)
DUMP=$BUILD/emulator-memory.bin
"$LINUX/tools/emulator/tav100-emulator" --erase-time 200 --dump "$DUMP" --dump-after-finish \
    >"$BUILD/emulator.out" 2>"$BUILD/emulator.err" &
PIDS+=($!)
EMULATOR=$(first_lines "$BUILD/emulator.out" 1)

# COM11 and COM12 (two digits: opened as \\.\COMn) are the pair, COM13 the emulator, COM14
# the dead end: a link under dosdevices opens them, the Ports key lists them.
declare -A MAP=([COM11]=${LINE[0]} [COM12]=${LINE[1]} [COM13]=$EMULATOR [COM14]=${LINE[2]})
for com in "${!MAP[@]}"; do
    ln -sfn "${MAP[$com]}" "$WINEPREFIX/dosdevices/${com,,}"
    "$WINE" reg add 'HKLM\Software\Wine\Ports' /v "$com" /t REG_SZ /d "${MAP[$com]}" /f >/dev/null
done
# Without a window manager on the virtual display, Wine draws the windows' frames and
# captions itself (the screenshots show them) and waits for no window manager when a
# window is hidden.
"$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
"$WINESERVER" -k # the Ports key is read when the server starts
"$WINESERVER" -w

# The windows' display: the first free one from :90.
for n in $(seq 90 140); do [ -e "/tmp/.X$n-lock" ] || break; done
Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
[ -S "/tmp/.X11-unix/X$n" ] || { echo "Xvfb :$n did not start" >&2; exit 1; }
export DISPLAY=":$n" TAV_WIN_SCREENSHOTS=$BUILD/screenshots
mkdir -p "$TAV_WIN_SCREENSHOTS"

export TAV_WIN_PORT_A=COM11 TAV_WIN_PORT_B=COM12 TAV_WIN_PORT_DEAD=COM14
export TAV_WIN_EMU_PORT=COM13 TAV_WIN_EMU_DUMP=$DUMP
ctest --test-dir "$BUILD" --output-on-failure -j2

# ---- The packages --------------------------------------------------------------------
PACKAGE_START=$SECONDS
"$WINESERVER" -k 2>/dev/null || true # the tests' prefix is done with
failed() {
    echo "Windows package: $*" >&2
    exit 1
}

# Signed with a certificate made here and thrown away, its password never on a command
# line (openssl and the packaging script take it from the environment).
SIGNING=$(mktemp -d)
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=TAV-100 test signing" \
    -addext extendedKeyUsage=codeSigning -keyout "$SIGNING/key.pem" -out "$SIGNING/cert.pem" \
    >/dev/null 2>&1
TAV_SIGN_PASSWORD=$(openssl rand -hex 16)
export TAV_SIGN_PASSWORD
openssl pkcs12 -export -inkey "$SIGNING/key.pem" -in "$SIGNING/cert.pem" \
    -out "$SIGNING/test.p12" -passout env:TAV_SIGN_PASSWORD
TAV_SIGN_PKCS12=$SIGNING/test.p12 scripts/package-windows.sh
unset TAV_SIGN_PASSWORD
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
STAGE=$BUILD/package/tav100-$VERSION-win64
INSTALLER=$BUILD/tav100-setup-$VERSION.exe
ZIP=$BUILD/tav100-$VERSION-win64.zip
verify() {
    osslsigncode verify -CAfile "$SIGNING/cert.pem" -in "$1" >/dev/null 2>&1 ||
        failed "the signature of $1 does not verify"
}
for file in "$STAGE"/*.exe "$INSTALLER"; do verify "$file"; done
# The zip holds the installer's files, in a folder of its own.
[ "$(unzip -Z1 "$ZIP" | grep -v '/$' | sort)" = "$(cd "$BUILD/package" && find "$(basename "$STAGE")" -type f | sort)" ] ||
    failed "$ZIP does not hold the staged files"
# An older build to upgrade over: the same files, registered as 0.9.
OLDER=0.9
scripts/package-windows.sh --relabel "$OLDER" >/dev/null

# A fresh prefix at 144 DPI (150 %), its own server, nothing of the tests' in it.
rm -rf "$PACKAGE_PREFIX"
wine_prefix "$PACKAGE_PREFIX"
in_package() { WINEPREFIX=$PACKAGE_PREFIX "$@"; }
in_package "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null
in_package "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
in_package "$WINESERVER" -k 2>/dev/null || true
in_package "$WINESERVER" -w
# The installed package as Windows sees it: win_package_test's Installed or Removed tests
# for the version $2 in the folder $3 (empty: the installer's own).
package_test() {
    in_package env TAV_PACKAGE_STAGE="$STAGE" TAV_PACKAGE_VERSION="$2" TAV_PACKAGE_FOLDER="$3" \
        "$WINE" "$BUILD/tests/windows/win_package_test.exe" --gtest_filter="$1.*" --gtest_brief=1 ||
        failed "$1 ($2 in ${3:-the default folder})"
}
# Uninstalls silently from Folder; the uninstaller runs on from a copy of itself, which the
# server's end waits for.
uninstall() {
    in_package "$WINE" "$1\uninstall.exe" /S
    in_package "$WINESERVER" -w
}
PROFILE="C:\\users\\$(id -un)\\AppData\\Local\\Programs"
DEFAULT=$PROFILE\\TAV-100

# As a technician installs it: silently, where the installer chooses.
in_package "$WINE" "$INSTALLER" /S || failed "the silent install failed"
package_test Installed "$VERSION" ""
verify "$PACKAGE_PREFIX/drive_c/users/$(id -un)/AppData/Local/Programs/TAV-100/uninstall.exe"
# The installed programs: their resources, and tav100.exe's window at 144 DPI.
in_package env TAV_WIN_PROGRAMS="$DEFAULT" "$WINE" "$BUILD/tests/windows/win_resources_test.exe" \
    --gtest_brief=1 || failed "the installed programs' resources"
in_package env TAV_WIN_PROGRAM="$DEFAULT\\tav100.exe" TAV_WIN_EXPECT_DPI=144 \
    "$WINE" "$BUILD/tests/win32app/win32app_dpi_test.exe" --gtest_brief=1 ||
    failed "the installed tav100.exe at 144 DPI"
uninstall "$DEFAULT"
package_test Removed "$VERSION" ""

# An upgrade in place: the older build in a folder of the technician's choice, one of
# its files not the newer one's; the newer installer finds the folder and replaces it.
CHOSEN=$PROFILE\\TAV-100-serwis
in_package "$WINE" "$BUILD/package/tav100-setup-$OLDER.exe" /S "/D=$CHOSEN" ||
    failed "the older build's install failed"
package_test Installed "$OLDER" "$CHOSEN"
printf 'older\n' >"$PACKAGE_PREFIX/drive_c/users/$(id -un)/AppData/Local/Programs/TAV-100-serwis/tav100-cli.exe"
in_package "$WINE" "$INSTALLER" /S || failed "the upgrade failed"
package_test Installed "$VERSION" "$CHOSEN"
uninstall "$CHOSEN"
package_test Removed "$VERSION" "$CHOSEN"
in_package "$WINESERVER" -k 2>/dev/null || true
echo "Windows packages: made, signed, installed, upgraded and removed in $((SECONDS - PACKAGE_START)) s"
