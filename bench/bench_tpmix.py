#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times tpmix and counts its system calls: the classic mix against a two-write loop,
--full against a synced copy of the table.

Usage: bench/bench_tpmix.py [--tpbuild PATH] [--tpmix PATH] [--rounds N]

Needs strace and GNU time (/usr/bin/time, Debian package `time`).
Works in a temporary folder: builds a .tp file of 65,535 strings with tpbuild, then
- for the classic mix (32,767 exchanges, each written in place before the next), runs
  tpmix and bench/two_write_loop.cpp (compiled here: the table read once, two 4-byte
  pwrites per exchange, one flush at the end) alternately, and prints the medians, the
  ratio, and the reads and writes and all system calls per exchange (strace -c -f);
- for --full --quiet (65,534 exchanges made in memory, the table written once into a new
  file that takes the old one's place), runs tpmix and
  `dd if=x.tp of=y.tp bs=1M conv=fdatasync` alternately, and prints the medians, the
  ratio and the reads, writes and all system calls of one run;
then the peak resident memory of tpmix at 65,535 strings and at 1 (GNU time). The figures
are medians; the benchmark never fails on a time.
"""
import argparse
import os
import shutil
import subprocess
import tempfile

from bench_common import alternately, machine, peak_memory, system_calls, transfers

HERE = os.path.dirname(os.path.abspath(__file__))


def tp_file(tpbuild, work, count):
    text = os.path.join(work, f"text{count}")
    with open(text, "wb") as out:
        out.write(b"abc\f" * (count - 1) + b"abc")
    index = text + ".tp"
    subprocess.run([tpbuild, text, index], stdout=subprocess.DEVNULL, check=True)
    return index


def two_alternately(first, second, rounds):
    medians = alternately({"first": first, "second": second}, rounds)
    return medians["first"], medians["second"]


def classic(args, index, single, loop):
    """The classic mix against the two-write loop making the same kind of exchanges."""
    exchanges = 65535 // 2
    mix_median, loop_median = two_alternately([args.tpmix, index], [loop, index], args.rounds)
    mix_calls, idle_calls = system_calls([args.tpmix, index]), system_calls([args.tpmix, single])
    loop_calls = system_calls([loop, index])
    reads, writes, _ = transfers(mix_calls)
    idle_reads, idle_writes, _ = transfers(idle_calls)
    print(f"tpmix (classic): {exchanges} exchanges")
    print(f"  reads and writes per exchange  {(reads + writes - idle_reads - idle_writes) / exchanges:.2f}")
    print(f"  system calls per exchange      {(mix_calls['total'] - idle_calls['total']) / exchanges:.2f}"
          f" ({mix_calls['total']} in all, {idle_calls['total']} for a run without exchanges),"
          f" two-write loop {loop_calls['total'] / exchanges:.2f}")
    print(f"  tpmix median           {mix_median * 1000:8.1f} ms")
    print(f"  two-write loop median  {loop_median * 1000:8.1f} ms")
    print(f"  ratio tpmix / two-write loop  {mix_median / loop_median:.2f}")


def full(args, index, work):
    """--full against a copy of the table flushed to its device, as the new table is."""
    copy = os.path.join(work, "copy.tp")
    mix = [args.tpmix, "--full", "--quiet", index]
    dd = ["dd", f"if={index}", f"of={copy}", "bs=1M", "conv=fdatasync", "status=none"]
    mix_median, dd_median = two_alternately(mix, dd, args.rounds)
    mix_calls, dd_calls = system_calls(mix), system_calls(dd)
    reads, writes, _ = transfers(mix_calls)
    dd_reads, dd_writes, _ = transfers(dd_calls)
    print(f"tpmix --full --quiet: {65535 - 1} exchanges in memory, the table written once")
    print(f"  reads and writes  {reads + writes} ({reads} reads, {writes} writes),"
          f" system calls in all {mix_calls['total']} (getrandom {mix_calls.get('getrandom', 0)},"
          f" fdatasync {mix_calls.get('fdatasync', 0)})")
    print(f"  dd: reads and writes {dd_reads + dd_writes}, system calls in all {dd_calls['total']}")
    print(f"  tpmix --full median  {mix_median * 1000:8.1f} ms")
    print(f"  dd median            {dd_median * 1000:8.1f} ms")
    print(f"  ratio tpmix --full / dd  {mix_median / dd_median:.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tpbuild", default="build/release/bin/tpbuild")
    parser.add_argument("--tpmix", default="build/release/bin/tpmix")
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tpmixbench-")
    try:
        index = tp_file(args.tpbuild, work, 65535)
        single = tp_file(args.tpbuild, work, 1)
        loop = os.path.join(work, "two_write_loop")
        subprocess.run(["c++", "-O2", "-std=c++20", "-o", loop, os.path.join(HERE, "two_write_loop.cpp")], check=True)
        print(f"table: 65535 strings, {args.rounds} alternating rounds; {machine()}")
        classic(args, index, single, loop)
        full(args, index, work)
        for options in ([], ["--full"]):
            name = " ".join(["tpmix"] + options)
            peak = max(peak_memory([args.tpmix] + options + [index]) for _ in range(3))
            single_peak = max(peak_memory([args.tpmix] + options + [single]) for _ in range(3))
            print(f"peak RSS {name:<13} {peak} KiB at 65535 strings, {single_peak} KiB at 1")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
