#!/usr/bin/env bash
# Makes the Debian package: sets up and builds as scripts/setup.sh does, then runs cpack.
# Usage: scripts/package.sh [build-dir]   (default build/; gives <build-dir>/tav100_<version>_<arch>.deb)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-build}
scripts/setup.sh "$BUILD"

cache() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
if [ -n "$(cache TAV_SANITIZE)" ]; then
    echo "$BUILD is a sanitizer build (TAV_SANITIZE=$(cache TAV_SANITIZE)): package a plain build." >&2
    exit 1
fi
VERSION=$(cache CMAKE_PROJECT_VERSION) # from project() in the top CMakeLists.txt
DEB=$BUILD/tav100_${VERSION}_$(dpkg --print-architecture).deb

rm -f "$DEB"
(cd "$BUILD" && cpack --config CPackConfig.cmake)
if [ ! -f "$DEB" ]; then
    echo "cpack did not make $DEB" >&2
    exit 1
fi
echo "Package: $DEB"
