#!/usr/bin/env bash
# Renders the programmer's windows (main window after the reset and at its programming
# step, log window, about window) to PNG files in <build-dir>/screenshots, on Qt's
# offscreen platform. Usage: scripts/screenshots.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target tav100-screenshots
QT_QPA_PLATFORM=offscreen "$BUILD/tests/app/tav100-screenshots" "$BUILD/screenshots" 2>/dev/null
