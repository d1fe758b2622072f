#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Counts tpmix's system calls per exchange and times it against a two-write loop.

Usage: bench/bench_tpmix.py [--tpbuild PATH] [--tpmix PATH] [--rounds N]

Works in a temporary folder: builds a .tp file of 65,535 strings with tpbuild, compiles
bench/two_write_loop.cpp (the table read once, then two 4-byte pwrites per exchange and
one flush to the device at the end), and for the classic mix (32,767 exchanges) and for
--full (65,534 exchanges, the loop drawing from getrandom as tpmix does) runs tpmix and
the loop alternately and prints the medians, the ratio, the reads and writes per
exchange and all system calls per exchange (strace -c -f), and the peak resident memory
at 65,535 strings and at 1 (GNU time).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

from bench_common import peak_memory, seconds

HERE = os.path.dirname(os.path.abspath(__file__))


def tp_file(tpbuild, work, count):
    text = os.path.join(work, f"text{count}")
    with open(text, "wb") as out:
        out.write(b"abc\f" * (count - 1) + b"abc")
    index = text + ".tp"
    subprocess.run([tpbuild, text, index], stdout=subprocess.DEVNULL, check=True)
    return index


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
        index = tp_file(args.tpbuild, work, count)
        single = tp_file(args.tpbuild, work, 1)
        loop = os.path.join(work, "two_write_loop")
        subprocess.run(["c++", "-O2", "-std=c++20", "-o", loop, os.path.join(HERE, "two_write_loop.cpp")], check=True)
        print(f"table: {count} strings, {args.rounds} alternating rounds")
        for options, exchanges in (([], count // 2), (["--full"], count - 1)):
            measure(args, options, exchanges, index, single, loop, work)
        mix_peak = max(peak_memory([args.tpmix, "--full", index]) for _ in range(3))
        single_peak = max(peak_memory([args.tpmix, "--full", single]) for _ in range(3))
        print(f"peak RSS tpmix --full  {mix_peak} KiB at {count} strings, {single_peak} KiB at 1"
              f" (difference {mix_peak - single_peak} KiB)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def measure(args, options, exchanges, index, single, loop, work):
    """One kind of mix: tpmix against the loop making the same kind of exchanges."""
    name = " ".join(["tpmix"] + options)
    mix = [args.tpmix] + options
    mix_times, loop_times = [], []
    for _ in range(args.rounds):
        mix_times.append(seconds(mix + [index]))
        loop_times.append(seconds([loop] + options + [index]))
    transfers = ("read", "write", "pread64", "pwrite64")
    mix_transfers = system_calls(mix + [index], work, transfers)
    idle_transfers = system_calls(mix + [single], work, transfers)
    mix_calls = system_calls(mix + [index], work)
    idle_calls = system_calls(mix + [single], work)
    loop_calls = system_calls([loop] + options + [index], work)
    mix_median = statistics.median(mix_times)
    loop_median = statistics.median(loop_times)
    print(f"{name}: {exchanges} exchanges")
    print(f"  system calls per exchange  {name} {(mix_calls - idle_calls) / exchanges:.2f}"
          f" ({mix_calls} in all, {idle_calls} for a run without exchanges),"
          f" two-write loop {loop_calls / exchanges:.2f}")
    print(f"  reads and writes per exchange  {(mix_transfers - idle_transfers) / exchanges:.2f}")
    print(f"  {name:<15} median {mix_median * 1000:8.1f} ms")
    print(f"  two-write loop  median {loop_median * 1000:8.1f} ms")
    print(f"  ratio {name} / two-write loop {mix_median / loop_median:.2f}")


if __name__ == "__main__":
    main()
