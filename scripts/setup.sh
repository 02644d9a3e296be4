#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then configures
# and builds it. Usage: scripts/setup.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
          qt6-translations-l10n libjpeg62-turbo-dev libgtest-dev xvfb xauth fonts-dejavu-core
          clang libclang-rt-14-dev
          librsvg2-bin dpkg-dev desktop-file-utils appstream man-db lintian)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

BUILD=${1:-build}
shift || true
cmake -S . -B "$BUILD" -G Ninja "$@" >/dev/null
cmake --build "$BUILD"
