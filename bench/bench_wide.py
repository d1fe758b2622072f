#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times the wide .tp layout: tpbuild and tpmix --full on a million short strings and on a sparse text past 4 GiB, beside their floors.

Usage: bench/bench_wide.py [--bin DIR] [--dir DIR] [--strings N] [--rounds N] [--sparse-rounds N]

Needs GNU time (/usr/bin/time, Debian package `time`), strace, taskset and GNU shuf.
Works in a temporary folder (or --dir), removed afterwards. The text: --strings sayings
of three or four words and a line end (about 22 bytes each; a million by default, past
what the classic layout holds, so the index is wide), and the same strings with a NUL
after each, for shuf -z. All runs read page-cached files. It prints, each measured on all
cores and then held to two (taskset -c 0,1), the commands of one measure run alternately
and the figures medians:
- tpbuild TEXT into a new index and over the existing one, beside its floor: cat of the
  text plus the index copied with dd ... conv=fdatasync (the two medians added);
- tpmix --full --quiet of the wide index, from the system's random source and from a
  seed, beside the index copied with dd conv=fdatasync;
- the whole shuffle into a file (tpbuild, tpmix --full --quiet, tpshow) beside shuf -z
  into a file, where this build's tpshow reads a wide index (else it says so, and times
  tpbuild and tpmix alone);
- a sparse text just past 4 GiB whose last strings begin past 2^32: tpbuild beside cat of
  it plus its index copied;
then the reads and writes of tpbuild and tpmix (strace -c -f) and the peak resident
memory of each tool on the million strings, on the sparse text and on an empty text.
The benchmark never fails on a time.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile

from bench_common import load_average, peak_memory, seconds, system_calls, transfers
from bench_shuffle import make_short_text, nul_text_of

FOUR_GIB = 1 << 32


def on_cores(command, cores):
    return (["taskset", "-c", cores] if cores else []) + command


def medians(commands, rounds, cores):
    """Each command once a round, alternately, on `cores` (None: all); their medians."""
    times = {name: [] for name in commands}
    for _ in range(rounds):
        for name, (command, before) in commands.items():
            if before is not None:
                before()
            times[name].append(seconds(on_cores(command, cores)))
    return {name: statistics.median(measured) for name, measured in times.items()}


def removing(path):
    def remove():
        if os.path.exists(path):
            os.remove(path)
    return remove


def tpshow_reads_wide(tpshow, text, index):
    completed = subprocess.run([tpshow, text, index, "0"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               check=False)
    return completed.returncode == 0, completed.stderr.decode().strip()


def show(line, value, floor):
    print(f"  {line:<58} {value * 1000:9.1f} ms / {floor * 1000:7.1f} ms: {value / floor:.2f}")


def build_measures(tools, text, index, work, rounds, cores):
    tpbuild = tools["tpbuild"]
    new_index, copy = os.path.join(work, "new.tp"), os.path.join(work, "copy.tp")
    dd = ["dd", f"if={index}", f"of={copy}", "bs=1M", "conv=fdatasync", "status=none"]
    got = medians({
        "new": ([tpbuild, "-q", text, new_index], removing(new_index)),
        "existing": ([tpbuild, "-q", text, index], None),
        "cat": (["cat", text], None),
        "dd": (dd, removing(copy)),
    }, rounds, cores)
    floor = got["cat"] + got["dd"]
    show("tpbuild into a new index / cat + dd of the index", got["new"], floor)
    show("tpbuild over its index / cat + dd of the index", got["existing"], floor)
    print(f"  (cat {got['cat'] * 1000:.1f} ms, dd {got['dd'] * 1000:.1f} ms)")


def mix_measures(tools, index, work, rounds, cores):
    copy = os.path.join(work, "copy.tp")
    dd = ["dd", f"if={index}", f"of={copy}", "bs=1M", "conv=fdatasync", "status=none"]
    got = medians({
        "mix": ([tools["tpmix"], "--full", "--quiet", index], None),
        "seeded": ([tools["tpmix"], "--full", "--seed", "2026", "--quiet", index], None),
        "dd": (dd, removing(copy)),
    }, rounds, cores)
    show("tpmix --full --quiet / dd of the index", got["mix"], got["dd"])
    show("tpmix --full --seed 2026 --quiet / dd of the index", got["seeded"], got["dd"])


def shuffle_measures(tools, text, nul_text, index, work, rounds, cores, with_show):
    out = os.path.join(work, "out")
    steps = f'"$1" -q "$2" "$3" && "$4" --full --quiet "$3"'
    if with_show:
        steps += f' && "$5" "$2" "$3" > "{out}"'
    whole = ["sh", "-c", steps, "sh", tools["tpbuild"], text, index, tools["tpmix"], tools["tpshow"]]
    shuf = ["sh", "-c", f'shuf -z "$1" > "{out}"', "sh", nul_text]
    got = medians({"tools": (whole, removing(out)), "shuf": (shuf, removing(out))}, rounds, cores)
    name = "tpbuild, tpmix --full, tpshow > file" if with_show else "tpbuild, tpmix --full (no tpshow)"
    show(f"{name} / shuf -z > file", got["tools"], got["shuf"])


def sparse_measures(tools, sparse, sparse_index, work, rounds, cores):
    copy = os.path.join(work, "sparse_copy.tp")
    dd = ["dd", f"if={sparse_index}", f"of={copy}", "bs=1M", "conv=fdatasync", "status=none"]
    got = medians({
        "build": ([tools["tpbuild"], "-q", sparse, sparse_index], None),
        "cat": (["cat", sparse], None),
        "dd": (dd, removing(copy)),
    }, rounds, cores)
    show("tpbuild of the sparse text / cat + dd of the index", got["build"], got["cat"] + got["dd"])


def make_sparse_text(path, strings):
    """4 GiB + 4 KiB of zeros, `strings` form feeds spread over it, the last few past 2^32."""
    with open(path, "wb") as text:
        text.truncate(FOUR_GIB + 4096)
        step = (FOUR_GIB + 4000) // strings
        for k in range(1, strings):
            text.seek(k * step)
            text.write(b"\f")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/release/bin")
    parser.add_argument("--dir", default=None)
    parser.add_argument("--strings", type=int, default=1000000)
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--sparse-rounds", type=int, default=5)
    args = parser.parse_args()

    tools = {tool: os.path.join(args.bin, tool) for tool in ("tpbuild", "tpmix", "tpshow")}
    work = tempfile.mkdtemp(prefix="tpwide-", dir=args.dir)
    try:
        text, nul_text = os.path.join(work, "text"), os.path.join(work, "text.nul")
        index, empty = os.path.join(work, "text.tp"), os.path.join(work, "empty")
        make_short_text(text, args.strings)
        nul_text_of(text, nul_text)
        open(empty, "wb").close()
        seconds(["cat", text, nul_text])  # into the page cache
        seconds([tools["tpbuild"], "-q", text, index])
        with open(index, "rb") as built:
            head = built.read(16)
        layout = "wide" if head[2:8] == b"TPWIDE" else "classic"
        with_show, refusal = tpshow_reads_wide(tools["tpshow"], text, index)
        sparse, sparse_index = os.path.join(work, "sparse"), os.path.join(work, "sparse.tp")
        make_sparse_text(sparse, 1000)
        seconds(["cat", sparse])
        seconds([tools["tpbuild"], "-q", sparse, sparse_index])

        print(f"text: {os.path.getsize(text):,} bytes, {args.strings:,} strings, its index {layout},"
              f" {os.path.getsize(index):,} bytes; {args.rounds} alternating rounds;"
              f" load average {load_average():.1f}, {os.cpu_count()} cores")
        if not with_show:
            print(f"  this build's tpshow does not read the wide index: {refusal}")
        for cores, what in ((None, "all cores"), ("0,1", "cores 0,1 (taskset -c 0,1)")):
            print(f"{what}:")
            build_measures(tools, text, index, work, args.rounds, cores)
            seconds([tools["tpbuild"], "-q", text, index])
            mix_measures(tools, index, work, args.rounds, cores)
            shuffle_measures(tools, text, nul_text, index, work, args.rounds, cores, with_show)
            sparse_measures(tools, sparse, sparse_index, work, args.sparse_rounds, cores)

        seconds([tools["tpbuild"], "-q", text, index])
        calls = {
            "tpbuild into a new index": system_calls([tools["tpbuild"], "-q", text, os.path.join(work, "c.tp")]),
            "tpbuild over its index": system_calls([tools["tpbuild"], "-q", text, index]),
            "tpmix --full": system_calls([tools["tpmix"], "--full", "--quiet", index]),
            "tpmix --full --seed": system_calls([tools["tpmix"], "--full", "--seed", "1", "--quiet", index]),
        }
        for name, counted in calls.items():
            reads, writes, _ = transfers(counted)
            print(f"  {name:<26} reads {reads:5}  writes {writes:5}  fdatasync {counted.get('fdatasync', 0):3}"
                  f"  system calls in all {counted.get('total', 0):5}")
        peak_out = os.path.join(work, "peak.tp")
        peaks = {
            "tpbuild, the million strings": peak_memory([tools["tpbuild"], "-q", text, peak_out]),
            "tpbuild, over its index": peak_memory([tools["tpbuild"], "-q", text, index]),
            "tpbuild, the sparse text": peak_memory([tools["tpbuild"], "-q", sparse, peak_out]),
            "tpbuild, an empty text": peak_memory([tools["tpbuild"], "-q", empty, peak_out]),
            "tpmix --full, the million": peak_memory([tools["tpmix"], "--full", "--quiet", index]),
            "tpmix --full, one string": peak_memory([tools["tpmix"], "--full", "--quiet", peak_out]),
            "shuf -z, the million": peak_memory(["shuf", "-z", nul_text]),
        }
        if with_show:
            peaks["tpshow, the million"] = peak_memory([tools["tpshow"], text, index])
        for name, peak in peaks.items():
            print(f"  peak RSS {name:<30} {peak:,} KiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
