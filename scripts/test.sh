#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (and the check that every C++ file
# is formatted as .clang-format has it), then the suite under AddressSanitizer +
# UndefinedBehaviorSanitizer, the thread-heavy tests under ThreadSanitizer and the Windows
# build under Wine (scripts/test-windows.sh). Each stage's time is printed: a CI run must
# stay well under 45 minutes on a busy 2-core machine.
# Usage: scripts/test.sh [--quick]   (--quick: the normal build only)
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen

# The sanitizer builds look for memory and thread faults on every path. Whole runs of the
# programs against the emulator (label e2e) mostly walk paths that other tests walk too and
# cost minutes there, so these builds run only the rows that reach code no other test
# reaches: the command line's unit and series loops, and the fault matrix with two runs per
# fault (the normal build's twenty show the odds of its outcomes).
SANITIZED_E2E='FaultMatrix|CliRun|SeriesRun'

normal() {
    scripts/setup.sh build
    scripts/check-format.sh
    ctest --test-dir build --output-on-failure -j2
}

address() {
    scripts/setup.sh build-asan -DTAV_SANITIZE=address
    ctest --test-dir build-asan --output-on-failure -j2 -LE e2e
    TAV_FAULT_RUNS=2 ctest --test-dir build-asan --output-on-failure -j2 -L e2e \
        -R "$SANITIZED_E2E"
}

thread() {
    scripts/setup.sh build-tsan -DTAV_SANITIZE=thread
    # Some end-to-end tests run a front end in a forked child of the multi-threaded test,
    # which starts threads of its own there.
    export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 die_after_fork=0"
    # Two death tests wait in a forked child for a signal its own thread sends, which
    # ThreadSanitizer's deferred delivery never hands to the wait there: they run in the
    # normal and the address builds.
    ctest --test-dir build-tsan --output-on-failure -j2 -L threads -LE e2e \
        -E 'Signals\.(HangUpEndsTheWaitButNoRun|InterruptIsNoHangUp)'
    TAV_FAULT_RUNS=2 ctest --test-dir build-tsan --output-on-failure -j2 -L e2e \
        -R "$SANITIZED_E2E"
    unset TSAN_OPTIONS
}

# The Windows backend, cross-built with mingw-w64 and run under Wine.
windows() {
    scripts/test-windows.sh build
}

stage() {
    local start=$SECONDS
    "$1"
    echo "== stage $1: $((SECONDS - start)) s"
}

stage normal
if [ "${1:-}" != "--quick" ]; then
    stage address
    stage thread
    stage windows
fi
echo "== all stages: $SECONDS s"
