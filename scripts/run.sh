#!/usr/bin/env bash
# Sets up, builds and starts the programmer on its built-in image.
#   scripts/run.sh          the programmer alone (a real serial port)
#   scripts/run.sh --demo   also starts the TAV-100 device emulator on a pseudo-terminal
#                           and says which port to type into the port chooser
# Other arguments (e.g. P=image.bin) go to the programmer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build

DEMO=0
ARGS=()
for a in "$@"; do
    if [ "$a" = "--demo" ]; then DEMO=1; else ARGS+=("$a"); fi
done

EMU_PID=""
cleanup() { [ -n "$EMU_PID" ] && kill "$EMU_PID" 2>/dev/null || true; }
trap cleanup EXIT

if [ "$DEMO" = 1 ]; then
    EMU_LOG=$(mktemp)
    build/tools/emulator/tav100-emulator --erase-time 2000 >"$EMU_LOG" 2>&1 &
    EMU_PID=$!
    for _ in $(seq 50); do [ -s "$EMU_LOG" ] && break; sleep 0.1; done
    PORT=$(head -n1 "$EMU_LOG")
    echo "Device emulator ready: type  $PORT  into the port chooser (step 2), then press Dalej."
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting the programmer on a virtual display (xvfb-run)."
    exec_prefix=(xvfb-run -a)
else
    exec_prefix=()
fi
"${exec_prefix[@]}" build/src/app/tav100 "${ARGS[@]}"
