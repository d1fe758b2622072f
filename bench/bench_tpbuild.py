#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times tpbuild, tpcheck and tpshow against cat on a large page-cached text and prints the figures.

Usage: bench/bench_tpbuild.py [--bin DIR] [--dir DIR] [--size-mib N] [--separators N] [--rounds N]

Needs GNU time (/usr/bin/time, Debian package `time`) for the peak memory.
The text is generated outside the repository (in --dir, by default a temporary folder
that is removed afterwards). cat, tpbuild and tpcheck run alternately; the figures are
medians. tpcheck checks the text against its index after a tpmix run, as a user would;
tpshow prints every string through that mixed index into /dev/null, and one entry of it
is shown on that text and on a 1 MiB text, to see that one string does not cost more on
a larger text.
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/release/bin")
    parser.add_argument("--dir", default=None)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--separators", type=int, default=60000)
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()

    tpbuild = os.path.join(args.bin, "tpbuild")
    tpmix = os.path.join(args.bin, "tpmix")
    tpcheck = os.path.join(args.bin, "tpcheck")
    tpshow = os.path.join(args.bin, "tpshow")
    work = args.dir or tempfile.mkdtemp(prefix="tpbench-")
    os.makedirs(work, exist_ok=True)
    try:
        text = os.path.join(work, "text")
        empty = os.path.join(work, "empty")
        index = os.path.join(work, "text.tp")
        empty_index = os.path.join(work, "empty.tp")
        make_text(text, args.size_mib << 20, args.separators)
        open(empty, "wb").close()
        with open(os.devnull, "wb") as null:
            seconds(["cat", text], null)  # into the page cache
            cat_times, build_times, scan_times, check_times = [], [], [], []
            for _ in range(args.rounds):
                cat_times.append(seconds(["cat", text], null))
                build_times.append(seconds([tpbuild, text, index], null))
                scan_times.append(seconds([tpbuild, text, os.devnull], null))
            seconds([tpmix, index], null)
            seconds([tpbuild, empty, empty_index], null)
            for _ in range(args.rounds):
                check_times.append(seconds([tpcheck, text, index], null))
                cat_times.append(seconds(["cat", text], null))
            show_times, show_cat_times = [], []
            for _ in range(args.rounds):
                show_times.append(seconds([tpshow, text, index], null))
                show_cat_times.append(seconds(["cat", text], null))
            small = os.path.join(work, "small")
            small_index = os.path.join(work, "small.tp")
            make_text(small, 1 << 20, 60)
            seconds([tpbuild, small, small_index], null)
            seconds([tpmix, small_index], null)
            one_large_times, one_small_times = [], []
            for _ in range(args.rounds * 5):
                one_large_times.append(seconds([tpshow, text, index, "7"], null))
                one_small_times.append(seconds([tpshow, small, small_index, "7"], null))
            build_peak = max(peak_memory([tpbuild, text, os.path.join(work, "peak.tp")], null) for _ in range(3))
            build_empty_peak = max(peak_memory([tpbuild, empty, os.path.join(work, "peak.tp")], null)
                                   for _ in range(3))
            check_peak = max(peak_memory([tpcheck, text, index], null) for _ in range(3))
            check_empty_peak = max(peak_memory([tpcheck, empty, empty_index], null) for _ in range(3))
            show_peak = max(peak_memory([tpshow, text, index], null) for _ in range(3))
            show_empty_peak = max(peak_memory([tpshow, empty, empty_index], null) for _ in range(3))

        cat_median = statistics.median(cat_times)
        build_median = statistics.median(build_times)
        scan_median = statistics.median(scan_times)
        check_median = statistics.median(check_times)
        show_median = statistics.median(show_times)
        show_cat_median = statistics.median(show_cat_times)
        one_large_median = statistics.median(one_large_times)
        one_small_median = statistics.median(one_small_times)
        print(f"text: {args.size_mib} MiB, {args.separators} separators, {args.rounds} alternating rounds each")
        print(f"cat TEXT > /dev/null       median {cat_median * 1000:8.1f} ms")
        print(f"tpbuild TEXT OUT           median {build_median * 1000:8.1f} ms")
        print(f"tpbuild TEXT /dev/null     median {scan_median * 1000:8.1f} ms (the scan without replacing a file)")
        print(f"tpcheck TEXT MIXED_INDEX   median {check_median * 1000:8.1f} ms")
        print(f"ratio tpbuild / cat        {build_median / cat_median:.2f}"
              f" ({scan_median / cat_median:.2f} into /dev/null)")
        print(f"ratio tpcheck / cat        {check_median / cat_median:.2f}")
        print(f"tpshow TEXT MIXED_INDEX    median {show_median * 1000:8.1f} ms (every string into /dev/null;"
              f" cat alongside it: {show_cat_median * 1000:.1f} ms)")
        print(f"ratio tpshow / cat         {show_median / show_cat_median:.2f}")
        print(f"tpshow one entry           median {one_large_median * 1000:8.2f} ms on the text,"
              f" {one_small_median * 1000:.2f} ms on 1 MiB (ratio {one_large_median / one_small_median:.2f};"
              f" {args.rounds * 5} rounds)")
        print(f"peak RSS tpbuild           {build_peak} KiB on the text, {build_empty_peak} KiB on an empty text"
              f" (difference {build_peak - build_empty_peak} KiB)")
        print(f"peak RSS tpcheck           {check_peak} KiB on the text, {check_empty_peak} KiB on an empty text"
              f" (difference {check_peak - check_empty_peak} KiB)")
        print(f"peak RSS tpshow            {show_peak} KiB on the text, {show_empty_peak} KiB on an empty text"
              f" (difference {show_peak - show_empty_peak} KiB)")
    finally:
        if args.dir is None:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
