#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (and the check that every C++ file
# is formatted as .clang-format has it), then the whole suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, the thread-heavy tests under
# ThreadSanitizer and the Windows build under Wine (scripts/test-windows.sh).
# Usage: scripts/test.sh [--quick]   (--quick: the normal build only)
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen

scripts/setup.sh build
scripts/check-format.sh
ctest --test-dir build --output-on-failure -j2

if [ "${1:-}" != "--quick" ]; then
    scripts/setup.sh build-asan -DTAV_SANITIZE=address
    ctest --test-dir build-asan --output-on-failure -j2

    scripts/setup.sh build-tsan -DTAV_SANITIZE=thread
    # Some end-to-end tests run a front end in a forked child of the multi-threaded test,
    # which starts threads of its own there.
    TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 die_after_fork=0" \
        ctest --test-dir build-tsan --output-on-failure -j2 -L threads

    # The Windows backend, cross-built with mingw-w64 and run under Wine.
    scripts/test-windows.sh build
fi
