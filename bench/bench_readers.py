#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times tpcheck and tpshow against cat on many short strings, on a million in a wide index
and on a text of long strings, on all cores and held to two, and prints the figures.

Usage: bench/bench_readers.py [--bin DIR] [--dir DIR] [--rounds N] [--large-mib N] [--skip-large]

Needs GNU time (/usr/bin/time, Debian package `time`) for the peak memory, and taskset's
system call (os.sched_setaffinity) for the runs held to two cores.
Works in a temporary folder (or --dir), removed afterwards. Three texts, each with its
index mixed by tpmix --full:
  - 65,535 strings of about 22 bytes (1.4 MB), a classic index;
  - 1,000,000 strings of about 20 bytes (21 MB), a wide index;
  - --large-mib MiB (1,024 by default) of 16 KiB strings.
An index that tpbuild cannot write (a wide one, before it writes them), or that tpmix
cannot mix, is written or mixed here, with the layout's own bytes and a seeded shuffle,
and the figures say so. For each text, cat TEXT, tpcheck TEXT INDEX and tpshow TEXT INDEX
(every string) run alternately, all into /dev/null, on page-cached files; the figures are
medians and their ratios to cat's, first on every core of the machine, then with this
process and its children held to cores 0 and 1. The peak resident memory of each run
follows. The benchmark never fails on a time.
"""
import argparse
import os
import random
import shutil
import statistics
import struct
import subprocess
import tempfile

from bench_common import load_average, make_text, peak_memory, seconds

FORM_FEED = b"\f"


def write_strings(path, count, width):
    """`count` strings of `width` bytes ("saying 000001 of ..."), a form feed between two."""
    with open(path, "wb") as text:
        for k in range(count):
            line = f"saying {k:07d} of the list"[:width].ljust(width, ".").encode()
            text.write((FORM_FEED if k else b"") + line)


def string_starts(path):
    starts = [0]
    with open(path, "rb") as text:
        data = text.read()
    position = data.find(FORM_FEED)
    while position >= 0:
        starts.append(position + 1)
        position = data.find(FORM_FEED, position + 1)
    return starts


def write_wide_index(path, entries):
    """A wide .tp file: a zero word, TPWIDE, the 64-bit count, then 64-bit entries."""
    with open(path, "wb") as index:
        index.write(b"\0\0TPWIDE" + struct.pack("<Q", len(entries)))
        for first in range(0, len(entries), 65536):
            chunk = entries[first:first + 65536]
            index.write(struct.pack(f"<{len(chunk)}Q", *chunk))


def read_entries(path):
    with open(path, "rb") as index:
        data = index.read()
    if data[:8] == b"\0\0TPWIDE":
        count = struct.unpack_from("<Q", data, 8)[0]
        return list(struct.unpack_from(f"<{count}Q", data, 16)), "wide"
    count = struct.unpack_from("<H", data, 0)[0]
    return list(struct.unpack_from(f"<{count}I", data, 2)), "classic"


def make_mixed_index(bin_dir, text, index, wide):
    """The text's index, mixed: by tpbuild and tpmix --full where they can, else here. What
    made it, as a phrase for the figures."""
    made = []
    build = [os.path.join(bin_dir, "tpbuild"), "-q"] + (["--wide"] if wide else []) + [text, index]
    if subprocess.run(build, capture_output=True, check=False).returncode != 0:
        build = [os.path.join(bin_dir, "tpbuild"), "-q", text, index]
        if subprocess.run(build, capture_output=True, check=False).returncode != 0 or (
                wide and read_entries(index)[1] != "wide"):
            write_wide_index(index, string_starts(text))
            made.append("index written here")
    mix = [os.path.join(bin_dir, "tpmix"), "--full", "-q", index]
    if subprocess.run(mix, capture_output=True, check=False).returncode != 0:
        entries, layout = read_entries(index)
        random.Random(2026).shuffle(entries)
        if layout == "wide":
            write_wide_index(index, entries)
        else:
            with open(index, "wb") as out:
                out.write(struct.pack("<H", len(entries)) + struct.pack(f"<{len(entries)}I", *entries))
        made.append("mixed here")
    entries, layout = read_entries(index)
    return f"{layout} index of {len(entries):,} entries" + (f" ({', '.join(made)})" if made else "")


def median_times(commands, rounds):
    """The median wall time of each command, run alternately `rounds` times."""
    times = [[] for _ in commands]
    with open(os.devnull, "wb") as null:
        for command in commands:
            seconds(command, null)  # into the page cache, and the program's pages too
        for _ in range(rounds):
            for k, command in enumerate(commands):
                times[k].append(seconds(command, null))
    return [statistics.median(t) for t in times]


def measure(name, text, index, bin_dir, rounds):
    """cat, tpcheck and tpshow of every string on one pair: their medians and ratios."""
    commands = [["cat", text], [os.path.join(bin_dir, "tpcheck"), text, index],
                [os.path.join(bin_dir, "tpshow"), text, index]]
    cat, check, show = median_times(commands, rounds)
    print(f"  {name}: cat {cat * 1000:8.2f} ms | tpcheck {check * 1000:8.2f} ms ({check / cat:.2f}x)"
          f" | tpshow {show * 1000:8.2f} ms ({show / cat:.2f}x)")


def peaks(name, text, index, bin_dir):
    with open(os.devnull, "wb") as null:
        check = max(peak_memory([os.path.join(bin_dir, "tpcheck"), text, index], null) for _ in range(3))
        show = max(peak_memory([os.path.join(bin_dir, "tpshow"), text, index], null) for _ in range(3))
        cat = max(peak_memory(["cat", text], null) for _ in range(3))
    print(f"  {name}: peak RSS cat {cat:,} KiB, tpcheck {check:,} KiB, tpshow {show:,} KiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/release/bin")
    parser.add_argument("--dir", default=None)
    parser.add_argument("--rounds", type=int, default=101)
    parser.add_argument("--large-mib", type=int, default=1024)
    parser.add_argument("--skip-large", action="store_true")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tpreaders-", dir=args.dir)
    try:
        pairs = []
        short = os.path.join(work, "short.txt")
        write_strings(short, 65535, 22)
        pairs.append(("65,535 strings of 22 bytes", short, os.path.join(work, "short.tp"), False,
                      args.rounds))
        million = os.path.join(work, "million.txt")
        write_strings(million, 1_000_000, 20)
        pairs.append(("1,000,000 strings of 20 bytes", million, os.path.join(work, "million.tp"), True,
                      max(5, args.rounds // 5)))
        if not args.skip_large:
            large = os.path.join(work, "large.txt")
            # 16 KiB strings, as many as a classic index holds at most for 1 GiB.
            make_text(large, args.large_mib << 20, min(65534, (args.large_mib << 20) // 16384 - 1))
            pairs.append((f"{args.large_mib} MiB of 16 KiB strings", large, os.path.join(work, "large.tp"),
                          False, max(3, args.rounds // 20)))
        for name, text, index, wide, _ in pairs:
            print(f"{name}: {os.path.getsize(text):,} bytes, {make_mixed_index(args.bin, text, index, wide)}")

        all_cores = sorted(os.sched_getaffinity(0))
        for cores in (all_cores, [c for c in (0, 1) if c in all_cores]):
            os.sched_setaffinity(0, cores)
            print(f"\non {len(cores)} cores of {os.cpu_count()} (load average {load_average():.2f}),"
                  " medians of alternating rounds:")
            for name, text, index, _, rounds in pairs:
                measure(f"{name} ({rounds} rounds)", text, index, args.bin, rounds)
        os.sched_setaffinity(0, all_cores)
        print("\npeak memory:")
        for name, text, index, _, _ in pairs:
            peaks(name, text, index, args.bin)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
