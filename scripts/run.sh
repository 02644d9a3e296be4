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
EMU_OUT=""
cleanup() {
    if [ -n "$EMU_PID" ]; then kill "$EMU_PID" 2>/dev/null || true; wait "$EMU_PID" 2>/dev/null || true; fi
    if [ -n "$EMU_OUT" ]; then rm -f "$EMU_OUT"; fi
}
trap cleanup EXIT

if [ "$DEMO" = 1 ]; then
    # The emulator's first line of standard output is its port; its status and final
    # report go to standard error, i.e. to this terminal.
    EMU_OUT=$(mktemp)
    build/tools/emulator/tav100-emulator --erase-time 2000 >"$EMU_OUT" &
    EMU_PID=$!
    for _ in $(seq 50); do [ -s "$EMU_OUT" ] && break; sleep 0.1; done
    PORT=$(head -n1 "$EMU_OUT")
    if [ -z "$PORT" ]; then
        echo "The device emulator did not start." >&2
        exit 1
    fi
    echo "Device emulator ready: type  $PORT  into the port chooser (step 2), then press Dalej."
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting the programmer on a virtual display (xvfb-run)."
    exec_prefix=(xvfb-run -a)
else
    exec_prefix=()
fi
"${exec_prefix[@]}" build/src/app/tav100 "${ARGS[@]}"
