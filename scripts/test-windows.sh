#!/usr/bin/env bash
# Cross-builds the Windows programs and tests with mingw-w64 into build-win64 and runs the
# tests under Wine in a Wine prefix of their own, on a virtual display (Xvfb) for the
# windows, whose tests run in a Polish locale and save their screenshots in
# build-win64/screenshots. The devices are Linux
# pseudo-terminals mapped as COM ports: a null-modem pair (tav100-ptylink) and the device
# emulator. Usage: scripts/test-windows.sh [linux-build-dir]   (default: build; the Linux
# helpers, the emulator, the pair and the modem-line preload, are built there if missing)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

PACKAGES=(mingw-w64 g++-mingw-w64-x86-64-posix wine64 wine xvfb locales)
scripts/install-packages.sh "${PACKAGES[@]}"

# Wine takes its language from the locale: tav100.exe's message boxes read Tak and Nie
# in pl_PL.UTF-8 (the windows' tests set it for themselves).
if ! locale -a | grep -qix 'pl_PL\.utf-\?8'; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO sed -i 's/^# *\(pl_PL\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    $SUDO locale-gen >/dev/null
fi

WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
WINESERVER=$(command -v wineserver || true)
[ -n "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver

LINUX=${1:-build}
LINUX=$(realpath -m "$LINUX")
if [ ! -f "$LINUX/CMakeCache.txt" ]; then
    cmake -S . -B "$LINUX" -G Ninja >/dev/null
fi
cmake --build "$LINUX" --target tav100-emulator tav100-ptylink tavmodemlines
PRELOAD=$LINUX/tests/windows/libtavmodemlines.so

BUILD=$ROOT/build-win64
export WINEPREFIX=$BUILD/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko download prompts
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$BUILD"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$WINE" wineboot --init >/dev/null 2>&1
    "$WINESERVER" -w
fi

# The build runs Windows programs too (the built-in image's generators), in this prefix.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DTAV_WINE_PRELOAD="$PRELOAD" >/dev/null
cmake --build "$BUILD"

# The Linux ends of the lines; stopped on every way out.
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$WINESERVER" -k 2>/dev/null || true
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
