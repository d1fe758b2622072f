#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times one saying from ten collections against one saying from one: tpshow over pairs.

Usage: bench/bench_collections.py [--bin DIR] [--dir DIR] [--collections N]
                                  [--strings N] [--rounds N]

Needs GNU time (/usr/bin/time, Debian package `time`), strace and taskset (util-linux).
Works in a temporary folder (or --dir), removed afterwards. Makes N texts (10 by
default) of 65,535 short strings each, builds and mixes their indexes, then runs tpshow
on the first pair alone and on all of them, alternately, for each way of naming one
string: random, random --equal, today, a number, random --shorter 40, and random --match
(which reads every string of every text). Each way is measured side by side on all the
machine's cores and held to two (taskset -c 0,1). For each it prints the median wall
time of both, their ratio in each setting, the reads of each run (strace -c -f) and the
peak resident memory; then the largest ratio of the ways without a filter, which the
checks of every pair's text end are to keep within 2. All runs read page-cached files.
The figures are medians; the benchmark never fails on a time.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile

from bench_common import load_average, peak_memory, seconds, system_calls, transfers

WORDS = ("kettle", "lantern", "river", "ladder", "garden", "window", "harbour", "pepper",
         "meadow", "candle", "orchard", "pebble", "thread", "willow", "anchor", "bridge")


def make_sayings(path, strings, seed):
    """`strings` short sayings of a line or two, a form feed between two."""
    sayings = []
    for k in range(strings):
        first = WORDS[(k * 7 + seed) % len(WORDS)]
        second = WORDS[(k * 11 + seed * 3) % len(WORDS)]
        line = f"A {first} kept {k} days is worth a {second}.\n"
        sayings.append(line if k % 3 else line + f"Ask the {second} first.\n")
    with open(path, "w", encoding="ascii") as text:
        text.write("\f".join(sayings))


def make_collections(work, bin_dir, count, strings):
    """The pairs of names, each text built and mixed."""
    pairs = []
    for c in range(count):
        text = os.path.join(work, f"sayings{c}.txt")
        index = os.path.join(work, f"sayings{c}.tp")
        make_sayings(text, strings, c)
        subprocess.run([os.path.join(bin_dir, "tpbuild"), "-q", text, index], check=True)
        subprocess.run([os.path.join(bin_dir, "tpmix"), "--full", "-q", index], check=True)
        pairs += [text, index]
    return pairs


HELD = ["taskset", "-c", "0,1"]

# The ways that name one string without a filter: what one saying at login costs.
UNFILTERED = ("random", "random --equal", "today", "entry 12345")


def median_times(commands, rounds):
    """The median wall time of each command, on all cores and held to two: each round runs
    every command in both settings, alternately, so that the load falls on all alike.
    [[all cores, held to two] for each command]."""
    times = [[[], []] for _ in commands]
    for _ in range(rounds):
        for k, command in enumerate(commands):
            times[k][0].append(seconds(command))
            times[k][1].append(seconds(HELD + command))
    return [[statistics.median(t) for t in pair] for pair in times]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/release/bin")
    parser.add_argument("--dir", default=None)
    parser.add_argument("--collections", type=int, default=10)
    parser.add_argument("--strings", type=int, default=65535)
    parser.add_argument("--rounds", type=int, default=21)
    args = parser.parse_args()

    tpshow = os.path.join(args.bin, "tpshow")
    work = tempfile.mkdtemp(prefix="tpcollections-", dir=args.dir)
    try:
        pairs = make_collections(work, args.bin, args.collections, args.strings)
        ways = [
            ("random", [], ["random"]),
            ("random --equal", ["--equal"], ["random"]),
            ("today", [], ["today"]),
            ("entry 12345", [], ["12345"]),
            ("random --shorter 40", ["--shorter", "40"], ["random"]),
            ("random --match kettle", ["--match", "kettle"], ["random"]),
        ]
        print(f"{args.collections} collections of {args.strings} strings, "
              f"load {load_average():.2f}, {os.cpu_count()} cores, medians of {args.rounds} runs")
        print(f"{'':24} {'all cores: one, ' + str(args.collections) + ' (ms), ratio':>31} "
              f"{'held to two: one, ' + str(args.collections) + ' (ms), ratio':>33} "
              f"{'reads':>11} {'peak KiB':>15}")
        largest = [0.0, 0.0]
        for name, options, entry in ways:
            one = [tpshow] + options + pairs[:2] + entry
            many = [tpshow] + options + pairs + entry
            one_times, many_times = median_times([one, many], args.rounds)
            ratios = [many_times[k] / one_times[k] for k in range(2)]
            if name in UNFILTERED:
                largest = [max(largest[k], ratios[k]) for k in range(2)]
            one_reads = transfers(system_calls(one))[0]
            many_reads = transfers(system_calls(many))[0]
            print(f"{name:24} {one_times[0] * 1000:9.2f} {many_times[0] * 1000:9.2f} {ratios[0]:11.2f} "
                  f"{one_times[1] * 1000:11.2f} {many_times[1] * 1000:9.2f} {ratios[1]:11.2f} "
                  f"{one_reads:5} {many_reads:5} {peak_memory(one):7} {peak_memory(many):7}")
        print(f"one string from {args.collections} collections against one from one, without a "
              f"filter: at most {largest[0]:.2f} on all cores, {largest[1]:.2f} held to two (bound 2)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
