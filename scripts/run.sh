#!/usr/bin/env bash
# Sets up, builds and starts the programmer on its built-in image.
#   scripts/run.sh          the programmer alone (a real serial port)
#   scripts/run.sh --demo   also starts the TAV-100 device emulator on a pseudo-terminal
#                           and says which port to type into the port chooser; on a
#                           machine without a display, tav100-cli programs the emulated
#                           device instead and the device's memory is compared with the image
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
    if [ -n "${DUMP:-}" ]; then rm -f "$DUMP" "$DUMP.txt"; fi
}
trap cleanup EXIT

if [ "$DEMO" = 1 ]; then
    # The emulator's first line of standard output is its port; its status and final
    # report go to standard error, i.e. to this terminal.
    EMU_OUT=$(mktemp)
    EMU_ARGS=(--erase-time 2000)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        # No screen to show windows on: the command line programs the device, and the
        # emulator checks on exit that its memory holds the built-in image.
        # The dump written after the final command tells that the device has taken it.
        DUMP=$(mktemp -u)
        EMU_ARGS+=(--expect build/firmware/RC_DANE --dump "$DUMP" --dump-after-finish)
    fi
    build/tools/emulator/tav100-emulator "${EMU_ARGS[@]}" >"$EMU_OUT" &
    EMU_PID=$!
    for _ in $(seq 50); do [ -s "$EMU_OUT" ] && break; sleep 0.1; done
    PORT=$(head -n1 "$EMU_OUT")
    if [ -z "$PORT" ]; then
        echo "The device emulator did not start." >&2
        exit 1
    fi
fi

if [ "$DEMO" = 1 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: tav100-cli programs the emulated device on $PORT."
    status=0
    build/src/cli/tav100-cli program --port "$PORT" --yes || status=$?
    if [ "$status" = 0 ]; then
        for _ in $(seq 100); do [ -s "$DUMP" ] && break; sleep 0.1; done
    fi
    kill -INT "$EMU_PID"
    verdict=0
    wait "$EMU_PID" || verdict=$?
    EMU_PID=""
    if [ "$status" = 0 ] && [ "$verdict" = 0 ]; then
        echo "Demo done: the device reports success and its memory holds the built-in image."
    else
        echo "Demo failed: tav100-cli ended with $status, the emulator's check with $verdict." >&2
        exit 1
    fi
    exit 0
fi
if [ "$DEMO" = 1 ]; then
    echo "Device emulator ready: type  $PORT  into the port chooser (step 2), then press Dalej."
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting the programmer on a virtual display (xvfb-run)."
    exec_prefix=(xvfb-run -a)
else
    exec_prefix=()
fi
"${exec_prefix[@]}" build/src/app/tav100 "${ARGS[@]}"
