#!/usr/bin/env python3
"""Measures tav100-cli as a station: several ports at once, each against its own
tav100-emulator (separate processes, so the CPU measured is the station's alone).

  rate:  1, 4 and 8 ports at 9600 bit/s, --units units each: the median unit time (the
         report's `seconds`) against the lone port's, and the station's CPU (user + system,
         wait4) as a share of one core per port over the wall time.
  soak:  --soak-units units spread over 4 ports, an image of 4 records of 256 bytes (made
         with tav100-imagebuilder) so that units are short: resident memory, open
         descriptors and threads of the station sampled at each result; the first and the
         last tenth of the samples compared.

Usage: bench/station_bench.py [BUILD_DIR] [--ports 1,4,8] [--units N] [--erase-time MS]
                              [--soak-units N] [--rate-only | --soak-only]"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def start_emulators(build, count, erase_ms, rate):
    emus, ports = [], []
    for _ in range(count):
        emu = subprocess.Popen([os.path.join(build, "tools/emulator/tav100-emulator"),
                                "--erase-time", str(erase_ms), "--rate", str(rate)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        emus.append(emu)
        ports.append(emu.stdout.readline().strip())
    return emus, ports


def stop(emus):
    for emu in emus:
        emu.terminate()
    for emu in emus:
        emu.wait()


def sample(pid):
    """Resident memory (KiB), open descriptors and threads of a running process."""
    rss = threads = 0
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, len(os.listdir(f"/proc/{pid}/fd")), threads


def small_image(build, folder):
    data, image = os.path.join(folder, "data.bin"), os.path.join(folder, "small.img")
    with open(data, "wb") as out:
        out.write(bytes(range(256)) * 4)
    subprocess.run([os.path.join(build, "tools/imagebuilder/tav100-imagebuilder"), "build",
                    "--bin", data, "--address", "0x1000", "--version", "215 PL", "--stamp",
                    "1700000000", "-o", image], check=True, stdout=subprocess.DEVNULL)
    return image


def run_station(build, ports, units, on_result=None, image=None):
    """Runs a station over ports, Enter at each prompt, until units are done on every
    port; returns the report's lines, the wall time, the CPU seconds and the exit status."""
    with tempfile.TemporaryDirectory() as folder:
        report = os.path.join(folder, "units.jsonl")
        args = [os.path.join(build, "src/cli/tav100-cli"), "series", "--policy", "any",
                "--count", str(units), "--report", report, "--json"]
        for port in ports:
            args += ["--port", port]
        if image:
            args += ["--image", image]
        began = time.monotonic()
        cli = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        for line in cli.stdout:
            obj = json.loads(line)
            if obj["type"] == "prompt":
                cli.stdin.write("\n")
                cli.stdin.flush()
            elif obj["type"] == "result" and on_result:
                on_result(cli.pid)
        _, status, usage = os.wait4(cli.pid, 0)
        wall = time.monotonic() - began
        cli.returncode = os.waitstatus_to_exitcode(status)
        with open(report) as lines:
            results = [json.loads(text) for text in lines]
    return results, wall, usage.ru_utime + usage.ru_stime, cli.returncode


def rate(build, counts, units, erase_ms):
    print(f"station at 9600 bit/s, built-in image, erase time {erase_ms} ms, "
          f"{units} units per port:")
    print("| ports | median unit | slowest unit | vs. a lone port | CPU per port "
          "(% of a core) | exit |")
    print("|---|---|---|---|---|---|")
    lone = None
    for count in counts:
        emus, ports = start_emulators(build, count, erase_ms, 9600)
        try:
            results, wall, cpu, status = run_station(build, ports, units)
        finally:
            stop(emus)
        seconds = [r["seconds"] for r in results if r["result"] == "programmed"]
        if len(seconds) != count * units:
            print(f"| {count} | incomplete: {len(seconds)} of {count * units} programmed |")
            continue
        median = statistics.median(seconds)
        lone = lone or median
        print(f"| {count} | {median:.2f} s | {max(seconds):.2f} s | {median / lone:.3f} x | "
              f"{100 * cpu / wall / count:.2f} % | {status} |")


def soak(build, units, erase_ms):
    count = 4
    samples = []
    emus, ports = start_emulators(build, count, erase_ms, 9600)
    try:
        with tempfile.TemporaryDirectory() as folder:
            results, wall, cpu, status = run_station(
                build, ports, units // count, lambda pid: samples.append(sample(pid)),
                small_image(build, folder))
    finally:
        stop(emus)
    programmed = sum(1 for r in results if r["result"] == "programmed")
    print(f"soak: {len(results)} units on {count} ports, {programmed} "
          f"programmed, {wall:.0f} s, exit {status}")
    if len(samples) < 20:
        print("  too few samples")
        return
    tenth = max(len(samples) // 10, 1)
    for name, index in (("resident memory (KiB)", 0), ("descriptors", 1), ("threads", 2)):
        first = [s[index] for s in samples[:tenth]]
        last = [s[index] for s in samples[-tenth:]]
        print(f"  {name}: first {tenth} results {min(first)}..{max(first)}, "
              f"last {tenth} {min(last)}..{max(last)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--ports", default="1,4,8")
    parser.add_argument("--units", type=int, default=2)
    parser.add_argument("--erase-time", type=int, default=200)
    parser.add_argument("--soak-units", type=int, default=200)
    parser.add_argument("--rate-only", action="store_true")
    parser.add_argument("--soak-only", action="store_true")
    args = parser.parse_args()
    if not args.soak_only:
        rate(args.build, [int(n) for n in args.ports.split(",")], args.units, args.erase_time)
    if not args.rate_only:
        soak(args.build, args.soak_units, 20)
    return 0


if __name__ == "__main__":
    sys.exit(main())
