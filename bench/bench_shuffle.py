#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times a whole shuffle as a user makes it: tpbuild, tpmix --full and tpshow against shuf -z.

Usage: bench/bench_shuffle.py [--bin DIR] [--dir DIR] [--short-strings N]
                              [--long-mib N] [--long-string-kib N] [--rounds N] [--short-rounds N]

Needs GNU time (/usr/bin/time, Debian package `time`), strace and GNU shuf (coreutils).
Works in a temporary folder (or --dir), removed afterwards, on two shapes of text:
65,535 short strings of a few words each (a list of sayings), and 1 GiB of long strings,
16 KiB each (--long-mib 256 for a quicker run). For each, the text with form feeds
between its strings, and the same strings with a NUL after each, for shuf -z. All runs
read page-cached files. For each shape it prints:
- tpshow of every string through a --full index into /dev/null against cat, alternately;
- the whole shuffle into a file on the same disk: tpbuild, tpmix --full --quiet, then
  tpshow into the file, against shuf -z into a file, with the classic mix and /dev/null
  beside them;
- the reads and writes of each tool (strace -c -f; io_uring_enter, a batch of reads
  handed over in one call, apart) and the peak resident memory of each program.
The figures are medians; the benchmark never fails on a time.
"""
import argparse
import os
import shutil
import tempfile

from bench_common import (alternately, machine, make_long_text, make_short_text, nul_text_of, peak_memory,
                          seconds, system_calls, transfers)


def measure(shape, text, tools, work, rounds):
    tpbuild, tpmix, tpshow = tools
    nul_text = text + ".nul"
    nul_text_of(text, nul_text)
    index, out = text + ".tp", os.path.join(work, "out")
    seconds(["cat", text, nul_text])  # into the page cache
    seconds([tpbuild, text, index])
    seconds([tpmix, "--full", "--quiet", index])
    strings = int.from_bytes(open(index, "rb").read(2), "little")

    show = alternately({"tpshow": ([tpshow, text, index], None), "cat": (["cat", text], None)}, rounds)

    def remove_out():
        if os.path.exists(out):
            os.remove(out)

    def tools_into(mix, into):
        return ["sh", "-c", f'"$1" "$2" "$3" >/dev/null && "$4" {mix} --quiet "$3" && "$5" "$2" "$3" > "{into}"',
                "sh", tpbuild, text, index, tpmix, tpshow]

    shuffles = alternately({
        "tpbuild, tpmix --full, tpshow > file": (tools_into("--full", out), remove_out),
        "shuf -z > file": (["sh", "-c", f'shuf -z "$1" > "{out}"', "sh", nul_text], remove_out),
        "tpbuild, tpmix (classic), tpshow > /dev/null": (tools_into("", os.devnull), None),
        "shuf -z > /dev/null": (["shuf", "-z", nul_text], None),
    }, rounds)
    remove_out()
    seconds(tools_into("--full", out))
    tools_size = os.path.getsize(out)
    seconds(["sh", "-c", f'shuf -z "$1" > "{out}"', "sh", nul_text])
    shuf_size = os.path.getsize(out)

    calls = {
        "tpbuild": system_calls([tpbuild, text, index]),
        "tpmix --full": system_calls([tpmix, "--full", "--quiet", index]),
        "tpshow": system_calls([tpshow, text, index]),
    }
    with open(out, "wb") as shown:
        peaks = {
            "tpbuild": peak_memory([tpbuild, text, index]),
            "tpmix --full": peak_memory([tpmix, "--full", "--quiet", index]),
            "tpshow": peak_memory([tpshow, text, index], shown),
            "shuf -z": peak_memory(["shuf", "-z", nul_text], shown),
        }

    size = os.path.getsize(text)
    print(f"\n{shape}: {size:,} bytes, {strings:,} strings, {rounds} alternating rounds; {machine()}")
    print(f"  tpshow TEXT FULL_INDEX > /dev/null  median {show['tpshow'] * 1000:9.1f} ms")
    print(f"  cat TEXT > /dev/null                 median {show['cat'] * 1000:9.1f} ms")
    print(f"  ratio tpshow / cat                   {show['tpshow'] / show['cat']:.2f}")
    for name, median in shuffles.items():
        against = shuffles["shuf -z > /dev/null" if "/dev/null" in name else "shuf -z > file"]
        print(f"  {name:<46} median {median * 1000:9.1f} ms  ({median / against:.2f} x shuf's)")
    print(f"  output sizes: tools {tools_size:,} bytes, shuf {shuf_size:,} bytes")
    for name, counted in calls.items():
        reads, writes, batches = transfers(counted)
        print(f"  {name:<13} reads {reads:6}  writes {writes:6}  io_uring_enter {batches:5}"
              f"  system calls in all {counted.get('total', 0):6}")
    for name, peak in peaks.items():
        print(f"  peak RSS {name:<14} {peak:,} KiB")
    os.remove(nul_text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/release/bin")
    parser.add_argument("--dir", default=None)
    parser.add_argument("--short-strings", type=int, default=65535)
    parser.add_argument("--long-mib", type=int, default=1024)
    parser.add_argument("--long-string-kib", type=int, default=16)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--short-rounds", type=int, default=21)
    args = parser.parse_args()

    tools = [os.path.join(args.bin, tool) for tool in ("tpbuild", "tpmix", "tpshow")]
    work = tempfile.mkdtemp(prefix="tpshuffle-", dir=args.dir)
    try:
        short = os.path.join(work, "short")
        make_short_text(short, args.short_strings)
        measure("short strings", short, tools, work, args.short_rounds)
        os.remove(short)
        long = os.path.join(work, "long")
        make_long_text(long, args.long_mib << 20, args.long_string_kib << 10)
        measure(f"long strings of {args.long_string_kib} KiB", long, tools, work, args.rounds)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
