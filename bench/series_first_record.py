#!/usr/bin/env python3
"""Times tav100-cli from a device's first answer to its first record: single program runs
against the units of one series, on tav100-emulator at the line rate. The moments are the
--json objects' arrival: the answer to the version question (the device has answered) and
the programming step (the first record goes out). Usage:
  bench/series_first_record.py [BUILD_DIR] [--units N] [--erase-time MS]"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def start_emulator(build, erase_ms):
    emu = subprocess.Popen([os.path.join(build, "tools/emulator/tav100-emulator"),
                            "--erase-time", str(erase_ms)],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = emu.stdout.readline().strip()
    return emu, port


def answer_to_first_record(cli, feed_enter):
    """Seconds from each 'answer' object to the next 'program' step, per unit."""
    times, answered = [], None
    for line in cli.stdout:
        obj = json.loads(line)
        now = time.monotonic()
        if obj["type"] == "prompt" and feed_enter:
            cli.stdin.write("\n")
            cli.stdin.flush()
        elif obj["type"] == "answer":
            answered = now
        elif obj["type"] == "step" and obj["step"] == "program" and answered is not None:
            times.append(now - answered)
            answered = None
    cli.wait()
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--units", type=int, default=5)
    parser.add_argument("--erase-time", type=int, default=200)
    args = parser.parse_args()
    cli_path = os.path.join(args.build, "src/cli/tav100-cli")

    single = []
    for _ in range(args.units):
        emu, port = start_emulator(args.build, args.erase_time)
        cli = subprocess.Popen([cli_path, "program", "--port", port, "--yes", "--json"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        single += answer_to_first_record(cli, False)
        emu.terminate()
        emu.wait()

    emu, port = start_emulator(args.build, args.erase_time)
    cli = subprocess.Popen([cli_path, "series", "--port", port, "--count", str(args.units),
                            "--json"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    series = answer_to_first_record(cli, True)
    emu.terminate()
    emu.wait()

    if len(single) != args.units or len(series) != args.units:
        print(f"incomplete: {len(single)} single runs, {len(series)} series units",
              file=sys.stderr)
        return 1
    print(f"first answer to first record, median of {args.units} "
          f"(erase time {args.erase_time} ms, 9600 bit/s):")
    print(f"  program: {statistics.median(single) * 1000:.0f} ms "
          f"(min {min(single) * 1000:.0f}, max {max(single) * 1000:.0f})")
    print(f"  series:  {statistics.median(series) * 1000:.0f} ms "
          f"(min {min(series) * 1000:.0f}, max {max(series) * 1000:.0f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
