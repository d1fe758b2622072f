#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times a whole shuffle of a large text: tpbuild, tpmix --full and tpshow against shuf -z.

Usage: bench/bench_shuffle.py [--bin DIR] [--dir DIR] [--size-mib N] [--strings N] [--rounds N]

Needs GNU time (/usr/bin/time, Debian package `time`) and GNU shuf (coreutils).
Works in a temporary folder (or --dir), removed afterwards: generates a text of lines
with form feeds spread evenly between its strings, and the same text with a NUL after
each string instead, for shuf -z. All runs read page-cached files. Prints:
- tpshow of every string through a --full index into /dev/null against cat, alternately;
- the whole shuffle as a user makes it, into a file on the same disk: tpbuild,
  tpmix --full --quiet, then tpshow into the file, against shuf -z into a file, with the
  classic mix and /dev/null beside them; wall-time medians and the peak resident memory
  of each program.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_common import make_text, peak_memory, seconds


def make_texts(path, nul_path, size, strings):
    """Lines of printable text cut into `strings` strings: form feeds between them in one
    file, a NUL after each in the other."""
    make_text(path, size, strings - 1)
    with open(path, "rb") as text, open(nul_path, "wb") as nul:
        while True:
            block = text.read(1 << 20)
            if not block:
                break
            nul.write(block.replace(b"\f", b"\0"))
        nul.write(b"\0")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/release/bin")
    parser.add_argument("--dir", default=None)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--strings", type=int, default=60000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    tpbuild, tpmix, tpshow = (os.path.join(args.bin, tool) for tool in ("tpbuild", "tpmix", "tpshow"))
    work = tempfile.mkdtemp(prefix="tpshuffle-", dir=args.dir)
    try:
        text, nul_text = os.path.join(work, "text"), os.path.join(work, "text.nul")
        index, out = os.path.join(work, "text.tp"), os.path.join(work, "out")
        make_texts(text, nul_text, args.size_mib << 20, args.strings)
        seconds(["cat", text, nul_text])  # into the page cache

        seconds([tpbuild, text, index])
        seconds([tpmix, "--full", "--quiet", index])
        show_times, cat_times = [], []
        for _ in range(args.rounds):
            show_times.append(seconds([tpshow, text, index]))
            cat_times.append(seconds(["cat", text]))

        def tools(mix, into):
            return ["sh", "-c", f'"$1" "$2" "$3" >/dev/null && "$4" {mix} --quiet "$3" && "$5" "$2" "$3" > "{into}"',
                    "sh", tpbuild, text, index, tpmix, tpshow]

        shuffles = {
            "tpbuild, tpmix --full, tpshow > file": tools("--full", out),
            "shuf -z > file": ["sh", "-c", f'shuf -z "$1" > "{out}"', "sh", nul_text],
            "tpbuild, tpmix (classic), tpshow > /dev/null": tools("", os.devnull),
            "shuf -z > /dev/null": ["shuf", "-z", nul_text],
        }
        times = {name: [] for name in shuffles}
        for _ in range(args.rounds):
            for name, command in shuffles.items():
                if os.path.exists(out):
                    os.remove(out)
                times[name].append(seconds(command))
        sizes = {}
        seconds(tools("--full", out))
        sizes["tools"] = os.path.getsize(out)
        seconds(shuffles["shuf -z > file"])
        sizes["shuf"] = os.path.getsize(out)

        with open(out, "wb") as shown:
            peaks = {
                "tpbuild": peak_memory([tpbuild, text, index]),
                "tpmix --full": peak_memory([tpmix, "--full", "--quiet", index]),
                "tpshow": peak_memory([tpshow, text, index], shown),
                "shuf -z": peak_memory(["shuf", "-z", nul_text], shown),
            }

        show_median, cat_median = statistics.median(show_times), statistics.median(cat_times)
        print(f"text: {args.size_mib} MiB, {args.strings} strings, {args.rounds} alternating rounds")
        print(f"tpshow TEXT FULL_INDEX > /dev/null  median {show_median * 1000:8.1f} ms")
        print(f"cat TEXT > /dev/null                 median {cat_median * 1000:8.1f} ms")
        print(f"ratio tpshow / cat                   {show_median / cat_median:.2f}")
        shuf_file = statistics.median(times["shuf -z > file"])
        shuf_null = statistics.median(times["shuf -z > /dev/null"])
        for name, measured in times.items():
            median = statistics.median(measured)
            against = shuf_null if "/dev/null" in name else shuf_file
            print(f"{name:<46} median {median * 1000:8.1f} ms  ({median / against:.2f} x shuf's)")
        print(f"output sizes: tools {sizes['tools']} bytes, shuf {sizes['shuf']} bytes")
        for name, peak in peaks.items():
            print(f"peak RSS {name:<14} {peak} KiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
