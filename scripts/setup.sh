#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then configures
# and builds it. Usage: scripts/setup.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
          qt6-translations-l10n libjpeg62-turbo-dev libgtest-dev xvfb xauth fonts-dejavu-core
          clang libclang-rt-14-dev clang-format
          librsvg2-bin dpkg-dev desktop-file-utils appstream man-db lintian
          nlohmann-json3-dev)

scripts/install-packages.sh "${PACKAGES[@]}"

BUILD=${1:-build}
shift || true
cmake -S . -B "$BUILD" -G Ninja "$@" >/dev/null
cmake --build "$BUILD"
