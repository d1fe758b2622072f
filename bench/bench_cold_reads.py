#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times tpshow on a text that is not in the page cache, its reads by position handed to the kernel together (io_uring) and refused that.

Usage: bench/bench_cold_reads.py [--bin DIR] [--dir DIR] [--small-strings N]
                                 [--large-mib N] [--rounds N]

Needs strace (Debian package `strace`), taskset (util-linux) and fincore (util-linux).
Works in a temporary folder (or --dir), removed afterwards, on two texts: --small-strings
strings of 1 KiB (65,535 by default: 64 MiB) and --large-mib MiB of strings of 16 KiB
(256 by default: 16,384 strings). Each gets its index, shuffled by tpmix --full, and each
run of `tpshow TEXT INDEX > /dev/null` begins with the text and its index out of the
page cache: `sync; echo 3 > /proc/sys/vm/drop_caches` where this user may write it (root),
posix_fadvise(POSIX_FADV_DONTNEED) on both files where not.

tpshow runs under strace in both ways, so that both pay the same for it: strace stops the
program only at io_uring_setup (--seccomp-bpf), which it lets through in one way and
fails with ENOSYS in the other, so that every read is a pread. Both ways, and cat of the
cold text beside them (what the disk gives read front to back), run alternately, on all
the machine's cores and held to two (taskset -c 0,1). The figures are medians of wall
time and of processor time (user and system, of strace and tpshow together); one run of
each way is counted by strace -c, to show that the reads were made together or one by one
as meant, and fincore tells how much of the text a run of each way, and a cold tpcheck
(the check that tpshow makes before its reads by position), leave in the page cache. The
benchmark never fails on a time.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_common import load_average, make_text, system_calls, transfers

DROP_CACHES = "/proc/sys/vm/drop_caches"
# What strace is told to refuse io_uring with: every read is then a pread.
REFUSED = ("-e", "inject=io_uring_setup:error=ENOSYS")


def can_drop_caches():
    """Whether this user may drop the whole page cache (root, outside a container that hides it)."""
    try:
        with open(DROP_CACHES, "w", encoding="ascii") as drop:
            os.sync()
            drop.write("3\n")
        return True
    except OSError:
        return False


def make_cold(paths, whole_cache):
    """The files out of the page cache: all of it dropped, or these files' pages only."""
    os.sync()
    if whole_cache:
        with open(DROP_CACHES, "w", encoding="ascii") as drop:
            drop.write("3\n")
        return
    for path in paths:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fdatasync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def timed_run(command):
    """Wall and processor seconds of one run into /dev/null; a run that fails ends the benchmark."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        completed = subprocess.run(command, stdout=null, stderr=subprocess.PIPE, check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if completed.returncode != 0:
        sys.exit(f"{command} failed: {completed.stderr.decode()}")
    processor = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, processor


def resident_share(path):
    """The share of the file's pages in the page cache, by fincore."""
    fields = subprocess.run(["fincore", "--bytes", "--noheadings", "--raw", "--output", "RES,SIZE", path],
                            capture_output=True, text=True, check=True).stdout.split()
    return int(fields[0]) / max(1, int(fields[1]))


def strace_ways(tpshow, text, index):
    """tpshow under strace, io_uring let through and refused: both stopped at io_uring_setup alone."""
    traced = ["strace", "-f", "--seccomp-bpf", "-e", "trace=io_uring_setup", "-o", os.devnull]
    show = [tpshow, text, index]
    return {"together": traced + show,
            "one by one": traced + list(REFUSED) + show}


def check_strace():
    """strace with --seccomp-bpf, which the fair comparison needs."""
    probe = subprocess.run(["strace", "-f", "--seccomp-bpf", "-e", "trace=io_uring_setup", "-o", os.devnull, "true"],
                           capture_output=True, check=False)
    if probe.returncode != 0:
        sys.exit("strace with --seccomp-bpf is needed: " + probe.stderr.decode())


def measure(text, index, commands, held, rounds, whole_cache):
    """Each command a run a round, alternately, each from a cold cache; medians by name."""
    prefix = ["taskset", "-c", "0,1"] if held else []
    walls = {name: [] for name in commands}
    processors = {name: [] for name in commands}
    for _ in range(rounds):
        for name, command in commands.items():
            make_cold([text, index], whole_cache)
            wall, processor = timed_run(prefix + command)
            walls[name].append(wall)
            processors[name].append(processor)
    return ({name: statistics.median(times) for name, times in walls.items()},
            {name: statistics.median(times) for name, times in processors.items()})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/release/bin")
    parser.add_argument("--dir", default=None)
    parser.add_argument("--small-strings", type=int, default=65535)
    parser.add_argument("--large-mib", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()

    tpbuild = os.path.join(args.bin, "tpbuild")
    tpmix = os.path.join(args.bin, "tpmix")
    tpcheck = os.path.join(args.bin, "tpcheck")
    tpshow = os.path.join(args.bin, "tpshow")
    check_strace()
    whole_cache = can_drop_caches()
    work = args.dir or tempfile.mkdtemp(prefix="tpbench-")
    os.makedirs(work, exist_ok=True)
    try:
        texts = [("1 KiB", args.small_strings << 10, args.small_strings),
                 ("16 KiB", args.large_mib << 20, (args.large_mib << 20) // (16 << 10))]
        print(f"cache made cold by {'dropping the page cache' if whole_cache else 'POSIX_FADV_DONTNEED on the files'}"
              f" before each run; {args.rounds} alternating rounds each; {os.cpu_count()} cores;"
              f" load {load_average():.1f} at the start")
        for label, size, strings in texts:
            text = os.path.join(work, f"text-{strings}")
            index = text + ".tp"
            make_text(text, size, strings - 1)
            subprocess.run([tpbuild, text, index], stdout=subprocess.DEVNULL, check=True)
            subprocess.run([tpmix, "--full", "--quiet", index], check=True)
            ways = strace_ways(tpshow, text, index)
            print(f"\n{strings} strings of {label} ({size >> 20} MiB), index shuffled by tpmix --full")
            make_cold([text, index], whole_cache)
            subprocess.run([tpcheck, text, index], stdout=subprocess.DEVNULL, check=True)
            print(f"  tpcheck alone, the check tpshow makes first, leaves {resident_share(text):.0%}"
                  " of the text in the page cache")
            for name, options in (("together", ()), ("one by one", REFUSED)):
                make_cold([text, index], whole_cache)
                reads, _, batches = transfers(system_calls([tpshow, text, index], options=options))
                print(f"  {name:<11} reads {reads:>6}, io_uring_enter {batches:>5}"
                      f" (strace -c, one cold run); text in the page cache after it: {resident_share(text):.0%}")
            commands = dict(ways)
            commands["cat"] = ["cat", text]
            for held in (False, True):
                walls, processors = measure(text, index, commands, held, args.rounds, whole_cache)
                cores = "cores 0,1" if held else "all cores"
                for name in commands:
                    print(f"  {cores:<9} {name:<11} median {walls[name] * 1000:8.1f} ms wall,"
                          f" {processors[name] * 1000:8.1f} ms processor")
                print(f"  {cores:<9} ratio one by one / together: {walls['one by one'] / walls['together']:.2f} wall,"
                      f" {processors['one by one'] / processors['together']:.2f} processor")
    finally:
        if args.dir is None:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
