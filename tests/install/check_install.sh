#!/usr/bin/env bash
# Checks what a build installs: "tree" installs into a temporary prefix and checks its files,
# menu entry, metainfo and manual pages; "package" makes the Debian package once (cpack),
# unpacks it, runs its programs and has lintian check it.
# Usage: check_install.sh tree|package BUILD_DIR VERSION [PNG_ICONS(ON|OFF)]
set -euo pipefail

PART=$1
BUILD=$(cd "$2" && pwd)
VERSION=$3
PNG_ICONS=${4:-ON}
APP_ID=pl.tav.tav100
PROGRAMS=(tav100 tav100-cli tav100-emulator tav100-imagebuilder)
ICON_SIZES=(16 24 32 48 64 128 256)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tav100-install.XXXXXX")
EMU_PID=""
cleanup() {
    if [ -n "$EMU_PID" ]; then kill "$EMU_PID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

FAILURES=0
fail() {
    echo "FAIL: $*" >&2
    FAILURES=$((FAILURES + 1))
}

# Every file that an install puts under its prefix, and nothing else: tests, benchmarks and
# their helper programs stay out. A new program adds its binary and page to PROGRAMS.
expected_files() {
    local p
    for p in "${PROGRAMS[@]}"; do
        echo "bin/$p"
        echo "share/man/man1/$p.1.gz"
    done
    echo "share/applications/$APP_ID.desktop"
    echo "share/metainfo/$APP_ID.metainfo.xml"
    echo "share/icons/hicolor/scalable/apps/tav100.svg"
    if [ "$PNG_ICONS" = ON ]; then
        for s in "${ICON_SIZES[@]}"; do echo "share/icons/hicolor/${s}x$s/apps/tav100.png"; done
    fi
    echo "share/doc/tav100/copyright"
    echo "share/doc/tav100/changelog.gz"
}

# The files under ROOT are exactly the expected ones; the programs are executable.
check_manifest() {
    local root=$1 diff
    if ! diff=$(diff <(expected_files | sort) <(cd "$root" && find . -type f -o -type l |
                                                  sed 's|^\./||' | sort)); then
        fail "files under $root differ from the expected list (< missing, > unexpected):"
        echo "$diff" >&2
    fi
    local p
    for p in "${PROGRAMS[@]}"; do
        [ -x "$root/bin/$p" ] || fail "$root/bin/$p is not executable"
    done
}

# Width and height of a PNG, from its IHDR chunk (bytes 16-23, big-endian).
png_size() {
    od -An -tu1 -j16 -N8 "$1" |
        awk '{ printf "%dx%d", $1*16777216 + $2*65536 + $3*256 + $4,
                              $5*16777216 + $6*65536 + $7*256 + $8 }'
}

# Content checks of an installed tree ROOT (a prefix: bin/, share/).
check_contents() {
    local root=$1 out
    local desktop=$root/share/applications/$APP_ID.desktop
    local metainfo=$root/share/metainfo/$APP_ID.metainfo.xml

    if ! out=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$out" ]; then
        fail "desktop-file-validate: $out"
    fi
    grep -qx 'Exec=tav100' "$desktop" || fail "the menu entry does not start tav100"
    grep -qx 'Icon=tav100' "$desktop" || fail "the menu entry's icon is not tav100"
    grep -qx 'Terminal=false' "$desktop" || fail "the menu entry opens a terminal"
    grep -q '^Name=Programator TAV-100$' "$desktop" || fail "the menu entry's name is not Polish"

    out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
    # The tree as a whole: the metainfo's launchable names the installed menu entry.
    out=$(appstreamcli validate-tree --no-net "$root" 2>&1) ||
        fail "appstreamcli validate-tree: $out"
    local release
    release=$(grep -m1 -o '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
    [ "$release" = "$VERSION" ] ||
        fail "the metainfo's newest release is '$release', the project's version is $VERSION"
    local top
    top=$(gzip -dc "$root/share/doc/tav100/changelog.gz" | sed -n 1p)
    [[ "$top" == "tav100 ($VERSION) "* ]] ||
        fail "the changelog's newest entry is '$top', the project's version is $VERSION"

    if [ "$PNG_ICONS" = ON ]; then
        local s size
        for s in "${ICON_SIZES[@]}"; do
            size=$(png_size "$root/share/icons/hicolor/${s}x$s/apps/tav100.png")
            [ "$size" = "${s}x$s" ] || fail "the ${s}x$s icon measures $size"
        done
    fi

    # Manual pages: each renders without a warning, and its NAME line reads as a whatis entry.
    local p page
    for p in "${PROGRAMS[@]}"; do
        page=$root/share/man/man1/$p.1.gz
        out=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
            fail "man $page failed: $out"
        [ -z "$out" ] || fail "man $page warns: $out"
        out=$(lexgrog "$page" 2>&1) || fail "no whatis entry in $page: $out"
        [[ "$out" == *"\"$p - "* ]] || fail "the whatis entry of $page does not name $p: $out"
    done
    # Every option that a program's --help lists is described in its manual page.
    local opt roff
    for p in tav100-cli tav100-imagebuilder tav100-emulator; do
        out=$("$root/bin/$p" --help) || fail "$p --help failed"
        roff=$(gzip -dc "$root/share/man/man1/$p.1.gz")
        for opt in $(grep -oE -- '--[a-z0-9][a-z0-9-]*' <<<"$out" | sort -u); do
            grep -qF -- "${opt//-/\\-}" <<<"$roff" || fail "the manual page of $p lacks $opt"
        done
    done
    roff=$(gzip -dc "$root/share/man/man1/tav100.1.gz")
    grep -q '^\.BI P= FILE' <<<"$roff" || fail "the manual page of tav100 does not describe P=FILE"
}

check_tree() {
    local prefix=$WORK/prefix out
    out=$(cmake --install "$BUILD" --prefix "$prefix" 2>&1) || {
        fail "cmake --install failed: $out"
        return
    }
    check_manifest "$prefix"
    check_contents "$prefix"
}

# Starts the installed emulator, waits for its port line, stops it with SIGTERM: exit 0.
check_emulator_runs() {
    local emulator=$1 port=""
    "$emulator" --rate 0 >"$WORK/emulator.out" 2>"$WORK/emulator.err" &
    EMU_PID=$!
    for _ in $(seq 300); do # up to 30 s for the first line
        port=$(head -n1 "$WORK/emulator.out")
        [ -n "$port" ] && break
        kill -0 "$EMU_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$port" ] || [ ! -c "$port" ]; then
        fail "the packaged emulator printed no usable port ('$port'): $(cat "$WORK/emulator.err")"
    fi
    kill -TERM "$EMU_PID" 2>/dev/null || true
    local rc=0
    wait "$EMU_PID" || rc=$?
    EMU_PID=""
    [ "$rc" = 0 ] || fail "the packaged emulator ended with $rc after SIGTERM"
}

check_package() {
    local arch deb out
    arch=$(dpkg --print-architecture)
    out=$(cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/pkg" 2>&1) || {
        fail "cpack failed: $out"
        return
    }
    deb=$WORK/pkg/tav100_${VERSION}_$arch.deb
    if [ ! -f "$deb" ]; then
        fail "cpack made no $(basename "$deb"): $(ls "$WORK/pkg")"
        return
    fi

    local field want
    for field in Package:tav100 Version:$VERSION Architecture:$arch Section:electronics; do
        want=${field#*:}
        out=$(dpkg-deb -f "$deb" "${field%%:*}")
        [ "$out" = "$want" ] || fail "control field ${field%%:*} is '$out', expected '$want'"
    done
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the package names no maintainer"
    [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "the package has no description"
    # dpkg-shlibdeps found the libraries that the programs link.
    out=$(dpkg-deb -f "$deb" Depends)
    for want in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 libjpeg62-turbo; do
        [[ ", $out," == *", $want "* ]] || fail "Depends lacks $want: $out"
    done

    local root=$WORK/root
    dpkg -x "$deb" "$root"
    out=$(cd "$root" && find . -mindepth 1 -maxdepth 1 | sed 's|^\./||')
    [ "$out" = usr ] || fail "the package installs outside /usr: $out"
    check_manifest "$root/usr"

    local bin=$root/usr/bin p
    for p in "${PROGRAMS[@]}"; do
        out=$(readelf -d "$bin/$p" | grep -E 'RPATH|RUNPATH' || true)
        [ -z "$out" ] || fail "$p carries a library path: $out"
        out=$(ldd "$bin/$p" 2>&1) || fail "ldd $p failed: $out"
        if grep -q 'not found' <<<"$out"; then fail "$p misses libraries: $out"; fi
    done
    out=$(ldd "$bin/tav100")
    grep -q 'libQt6Widgets\.so\.6 ' <<<"$out" || fail "tav100 is not linked to Qt 6 Widgets: $out"
    out=$(ldd "$bin/tav100-cli")
    if grep -q 'libQt' <<<"$out"; then fail "tav100-cli is linked to Qt: $out"; fi
    out=$("$bin/tav100-cli" --help 2>&1) || fail "tav100-cli --help ended with an error: $out"
    [[ "$out" == Użycie:* ]] || fail "tav100-cli --help printed no usage: $out"

    for p in tav100-imagebuilder tav100-emulator; do
        out=$("$bin/$p" --help 2>&1) || fail "$p --help ended with an error: $out"
        [[ "$out" == Usage:* ]] || fail "$p --help printed no usage: $out"
    done
    # The packaged image builder makes an image and reads it back.
    printf '\x02\x00\x01\x7e\x55\xaa' >"$WORK/firmware.bin"
    out=$("$bin/tav100-imagebuilder" build --bin "$WORK/firmware.bin" --address 0x0100 \
        --version "216 PL" --stamp 1735689600 --seed 7 -o "$WORK/good.img" 2>&1) ||
        fail "the packaged image builder failed: $out"
    out=$("$bin/tav100-imagebuilder" info "$WORK/good.img" 2>&1) ||
        fail "the packaged image builder refuses its own image: $out"
    [[ "$out" == *$'\nvalid' ]] || fail "info does not end in valid: $out"
    check_emulator_runs "$bin/tav100-emulator"
    # The packaged programmer starts on its platform plugin, loads an image given with P= and,
    # as the image's kind is not 00, ends by itself without a message; the built-in image
    # would keep it running into the time limit instead.
    out=$("$bin/tav100-imagebuilder" build --bin "$WORK/firmware.bin" --address 0x0100 \
        --version "216 PL" --stamp 1735689600 --kind 01 -o "$WORK/kind01.img" 2>&1) ||
        fail "the packaged image builder failed on --kind 01: $out"
    local rc=0
    out=$(QT_QPA_PLATFORM=offscreen timeout 120 "$bin/tav100" "P=$WORK/kind01.img" 2>&1) ||
        rc=$?
    [ "$rc" = 0 ] || fail "the packaged tav100 with an image of kind 01 ended with $rc: $out"

    # lintian: no error; its other findings are shown.
    out=$(lintian --fail-on error --display-info "$deb" 2>&1) || fail "lintian: $out"
    echo "lintian on $(basename "$deb"):"
    echo "${out:-(nothing)}"
}

case $PART in
    tree) check_tree ;;
    package) check_package ;;
    *)
        echo "usage: $0 tree|package BUILD_DIR VERSION [PNG_ICONS]" >&2
        exit 2
        ;;
esac
if [ "$FAILURES" -ne 0 ]; then
    echo "$PART: $FAILURES check(s) failed" >&2
    exit 1
fi
echo "$PART: all checks passed"
