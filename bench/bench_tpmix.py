#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Counts tpmix's system calls per exchange and times it against a two-write loop.

Usage: bench/bench_tpmix.py [--tpbuild PATH] [--tpmix PATH] [--rounds N]

Works in a temporary folder: builds a .tp file of 65,535 strings with tpbuild, compiles
bench/two_write_loop.cpp (the table read once, then two 4-byte pwrites per exchange and
one flush to the device at the end), runs both alternately and prints the medians, the
ratio, the reads and writes per exchange and all system calls per exchange (strace -c -f),
and the peak resident memory at 65,535 strings and at 1 (GNU time).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def tp_file(tpbuild, work, count):
    text = os.path.join(work, f"text{count}")
    with open(text, "wb") as out:
        out.write(b"abc\f" * (count - 1) + b"abc")
    index = text + ".tp"
    subprocess.run([tpbuild, text, index], stdout=subprocess.DEVNULL, check=True)
    return index


def seconds(command):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def peak_memory(command):
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M"] + command,
                       stdout=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def system_calls(command, work, only=None):
    """All system calls of a run, or only those named in `only`."""
    report = os.path.join(work, "strace.txt")
    subprocess.run(["strace", "-c", "-f", "-o", report] + command, stdout=subprocess.DEVNULL, check=True)
    total = 0
    with open(report) as lines:
        for line in lines:
            fields = line.split()
            if not fields or not fields[0][0].isdigit() and fields[-1] != "total":
                continue
            if only is None and fields[-1] == "total":
                return int(fields[3])
            if only is not None and fields[-1] in only:
                total += int(fields[3])
    if only is not None:
        return total
    raise RuntimeError("no total in strace's summary")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tpbuild", default="build/release/bin/tpbuild")
    parser.add_argument("--tpmix", default="build/release/bin/tpmix")
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tpmixbench-")
    try:
        count = 65535
        exchanges = count // 2
        index = tp_file(args.tpbuild, work, count)
        single = tp_file(args.tpbuild, work, 1)
        loop = os.path.join(work, "two_write_loop")
        subprocess.run(["c++", "-O2", "-std=c++20", "-o", loop, os.path.join(HERE, "two_write_loop.cpp")], check=True)

        mix_times, loop_times = [], []
        for _ in range(args.rounds):
            mix_times.append(seconds([args.tpmix, index]))
            loop_times.append(seconds([loop, index]))
        transfers = ("read", "write", "pread64", "pwrite64")
        mix_transfers = system_calls([args.tpmix, index], work, transfers)
        idle_transfers = system_calls([args.tpmix, single], work, transfers)
        mix_calls = system_calls([args.tpmix, index], work)
        idle_calls = system_calls([args.tpmix, single], work)
        loop_calls = system_calls([loop, index], work)
        mix_peak = max(peak_memory([args.tpmix, index]) for _ in range(3))
        single_peak = max(peak_memory([args.tpmix, single]) for _ in range(3))

        mix_median = statistics.median(mix_times)
        loop_median = statistics.median(loop_times)
        print(f"table: {count} strings, {exchanges} exchanges, {args.rounds} alternating rounds")
        print(f"system calls per exchange  tpmix {(mix_calls - idle_calls) / exchanges:.2f}"
              f" ({mix_calls} in all, {idle_calls} for a run without exchanges),"
              f" two-write loop {loop_calls / exchanges:.2f}")
        print(f"reads and writes per exchange  tpmix {(mix_transfers - idle_transfers) / exchanges:.2f}")
        print(f"tpmix           median {mix_median * 1000:8.1f} ms")
        print(f"two-write loop  median {loop_median * 1000:8.1f} ms")
        print(f"ratio tpmix / two-write loop {mix_median / loop_median:.2f}")
        print(f"peak RSS tpmix  {mix_peak} KiB at {count} strings, {single_peak} KiB at 1"
              f" (difference {mix_peak - single_peak} KiB)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
