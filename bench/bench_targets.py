#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures every figure the tools' speed and memory targets name, in one run, on all the machine's cores and held to two.

Usage: bench/bench_targets.py [--bin DIR] [--dir DIR] [--quick] [--short-rounds N]
                              [--long-rounds N] [--long-mib N] [--only all|two]

Needs GNU time (/usr/bin/time, Debian package `time`), taskset (util-linux), GNU shuf
and dd (coreutils), strace for the counts of system calls, and a C++ compiler for
bench/two_write_loop.cpp. Works in a temporary folder (or --dir), removed afterwards,
on page-cached files. Each figure is one of the tools against the plain program that
does the same work, the two run alternately, and its medians; every figure is taken on
all the machine's cores and then with every run held to the first two
(`taskset -c 0,1`), each time side by side:

65,535 short strings, sayings of about 22 bytes (1.4 MB), their index shuffled by
tpmix --full:
- tpshow of every string through that index into /dev/null, against cat of the text;
- tpcheck of the text against that index, against cat;
- tpbuild of the text over an index of it (rewritten in place, flushed), against cat;
- tpmix --full --quiet of that index, against dd of it with conv=fdatasync;
- the whole shuffle (tpbuild, tpmix --full, tpshow into a file), against shuf -z of
  the same strings, each ended by a NUL, into a file;
- one saying (tpshow TEXT INDEX random), against cat of a file of one saying;
- the classic mix of the index, against bench/two_write_loop.cpp;
1 GiB of strings of 16 KiB (--long-mib; 256 with --quick), its index shuffled the same way:
- tpbuild, tpcheck and tpshow of every string, each against cat of the text;
and the peak resident memory (GNU time's maximum RSS) of every tool on each text.

Each figure is printed with its target and whether it meets it; the benchmark never
fails on a time. --quick takes fewer rounds and the smaller long text, for a rerun in
about a quarter of the time.
"""
import argparse
import os
import shutil
import subprocess
import tempfile

from bench_common import (TWO_CORES, alternately, machine, make_long_text, make_short_text, nul_text_of,
                          peak_memory, seconds, system_calls)

HERE = os.path.dirname(os.path.abspath(__file__))
PEAK_TARGET_KIB = 24 << 10


def verdict(ratio, target):
    return "meets" if ratio <= target else "OVER"


class Figures:
    """The figures of one run, printed as they come and then side by side, each core
    setting's: our median, the plain program's and the target ratio, by label."""

    def __init__(self):
        self.by_label = {}

    def add(self, cores, label, ours, plain, target):
        self.by_label.setdefault(label, {})[cores] = (ours, plain, target)
        ratio = ours / plain
        print(f"  {label:<62} {ours * 1000:8.2f} / {plain * 1000:8.2f} ms"
              f"  ratio {ratio:5.2f}  target {target:4.2f}  {verdict(ratio, target)}", flush=True)

    def print_side_by_side(self, settings):
        """One Markdown row a figure: each setting's medians and ratio, then the target."""
        print("\n| figure (ours / the plain program) | " + " | ".join(settings) + " | target |")
        print("|---|" + "---|" * len(settings) + "---|")
        for label, taken in self.by_label.items():
            cells = []
            target = None
            for cores in settings:
                ours, plain, target = taken[cores]
                cells.append(f"{ours * 1000:.2f} / {plain * 1000:.2f} ms: {ours / plain:.2f}"
                             f" ({verdict(ours / plain, target)})")
            print(f"| {label} | " + " | ".join(cells) + f" | {target:.2f}x |")


def compare(figures, cores, prefix, label, ours, plain, rounds, target):
    medians = alternately({"ours": ours, "plain": plain}, rounds, prefix)
    figures.add(cores, label, medians["ours"], medians["plain"], target)


class Texts:
    """The files the figures are taken on, made once."""

    def __init__(self, work, tools, long_mib):
        self.work = work
        self.tpbuild, self.tpmix, self.tpcheck, self.tpshow = tools
        self.short = os.path.join(work, "short")
        make_short_text(self.short, 65535)
        self.short_nul = self.short + ".nul"
        nul_text_of(self.short, self.short_nul)
        self.tiny = os.path.join(work, "tiny")
        with open(self.tiny, "wb") as tiny:
            tiny.write(b"river stone quiet lamp\n")
        self.long = os.path.join(work, "long")
        make_long_text(self.long, long_mib << 20, 16 << 10)
        self.long_mib = long_mib
        # The shuffled indexes that tpshow and tpcheck read, and apart from them the ones
        # that tpbuild, tpmix --full, the classic mix and the whole shuffle rewrite.
        self.short_index = self.index_of(self.short, "short.tp", full=True)
        self.long_index = self.index_of(self.long, "long.tp", full=True)
        self.short_built = self.index_of(self.short, "short-built.tp", full=False)
        self.long_built = self.index_of(self.long, "long-built.tp", full=False)
        self.mixed = self.index_of(self.short, "mixed.tp", full=True)
        self.classic = self.index_of(self.short, "classic.tp", full=False)
        self.shuffled = self.index_of(self.short, "shuffled.tp", full=False)
        self.copy = os.path.join(work, "copy.tp")
        self.out = os.path.join(work, "out")
        self.loop = os.path.join(work, "two_write_loop")
        subprocess.run(["c++", "-O2", "-std=c++20", "-o", self.loop, os.path.join(HERE, "two_write_loop.cpp")],
                       check=True)

    def index_of(self, text, name, full):
        index = os.path.join(self.work, name)
        seconds([self.tpbuild, "--quiet", text, index])
        if full:
            seconds([self.tpmix, "--full", "--quiet", index])
        return index

    def remove_out(self):
        if os.path.exists(self.out):
            os.remove(self.out)


def short_figures(figures, texts, cores, prefix, rounds, mix_rounds):
    t = texts
    cat = ["cat", t.short]
    compare(figures, cores, prefix, "short: tpshow TEXT FULL_INDEX > /dev/null / cat TEXT",
            [t.tpshow, t.short, t.short_index], cat, rounds, 2.0)
    compare(figures, cores, prefix, "short: tpcheck TEXT FULL_INDEX / cat TEXT",
            [t.tpcheck, t.short, t.short_index], cat, rounds, 2.0)
    compare(figures, cores, prefix, "short: tpbuild TEXT INDEX (rewritten, flushed) / cat TEXT",
            [t.tpbuild, t.short, t.short_built], cat, rounds, 1.5)
    compare(figures, cores, prefix, "short: tpmix --full --quiet INDEX / dd conv=fdatasync",
            [t.tpmix, "--full", "--quiet", t.mixed],
            ["dd", f"if={t.mixed}", f"of={t.copy}", "bs=1M", "conv=fdatasync", "status=none"], rounds, 2.0)
    whole = ["sh", "-c", '"$1" --quiet "$2" "$3" && "$4" --full --quiet "$3" && "$5" "$2" "$3" > "$6"', "sh",
             t.tpbuild, t.short, t.shuffled, t.tpmix, t.tpshow, t.out]
    shuf = ["sh", "-c", 'shuf -z "$1" > "$2"', "sh", t.short_nul, t.out]
    compare(figures, cores, prefix, "short: tpbuild, tpmix --full, tpshow > file / shuf -z > file",
            (whole, t.remove_out), (shuf, t.remove_out), rounds, 1.25)
    compare(figures, cores, prefix, "short: tpshow TEXT FULL_INDEX random / cat TINY",
            [t.tpshow, t.short, t.short_index, "random"], ["cat", t.tiny], rounds, 1.2)
    compare(figures, cores, prefix, "short: tpmix INDEX (classic, 32,767 exchanges) / two-write loop",
            [t.tpmix, "--quiet", t.classic], [t.loop, t.classic], mix_rounds, 1.1)


def long_figures(figures, texts, cores, prefix, rounds):
    t = texts
    cat = ["cat", t.long]
    size = "1 GiB" if t.long_mib == 1024 else f"{t.long_mib} MiB"
    compare(figures, cores, prefix, f"{size} of 16 KiB strings: tpbuild TEXT INDEX / cat TEXT",
            [t.tpbuild, "--quiet", t.long, t.long_built], cat, rounds, 1.1)
    compare(figures, cores, prefix, f"{size} of 16 KiB strings: tpcheck TEXT FULL_INDEX / cat TEXT",
            [t.tpcheck, t.long, t.long_index], cat, rounds, 1.1)
    compare(figures, cores, prefix, f"{size} of 16 KiB strings: tpshow TEXT FULL_INDEX / cat TEXT",
            [t.tpshow, t.long, t.long_index], cat, rounds, 3.0)


def peaks(texts):
    """The peak resident memory of each tool's run on each text, the largest of three."""
    t = texts
    runs = []
    for name, text, index, built in (("short", t.short, t.short_index, t.short_built),
                                     ("long", t.long, t.long_index, t.long_built)):
        mixed = os.path.join(t.work, f"peak-{name}.tp")
        shutil.copyfile(index, mixed)
        runs += [(f"tpbuild on the {name} text", [t.tpbuild, "--quiet", text, built]),
                 (f"tpmix (classic) on the {name} index", [t.tpmix, "--quiet", mixed]),
                 (f"tpmix --full on the {name} index", [t.tpmix, "--full", "--quiet", mixed]),
                 (f"tpcheck on the {name} text", [t.tpcheck, text, index]),
                 (f"tpshow of every string of the {name} text", [t.tpshow, text, index]),
                 (f"tpshow random on the {name} text", [t.tpshow, text, index, "random"])]
    print("\npeak resident memory, the largest of 3 runs (target: under 24 MiB)")
    for label, command in runs:
        peak = max(peak_memory(command) for _ in range(3))
        print(f"  {label:<44} {peak:>8,} KiB  {'meets' if peak < PEAK_TARGET_KIB else 'OVER'}")


def calls(texts):
    """The system calls of one run of each tool on the short text (strace -c -f)."""
    if shutil.which("strace") is None:
        print("\nstrace is not installed: no counts of system calls")
        return
    t = texts
    print("\nsystem calls of one run on the short text (strace -c -f)")
    for label, command in (("tpbuild", [t.tpbuild, "--quiet", t.short, t.short_built]),
                           ("tpmix --full", [t.tpmix, "--full", "--quiet", t.mixed]),
                           ("tpmix (classic)", [t.tpmix, "--quiet", t.classic]),
                           ("tpcheck", [t.tpcheck, t.short, t.short_index]),
                           ("tpshow", [t.tpshow, t.short, t.short_index]),
                           ("tpshow random", [t.tpshow, t.short, t.short_index, "random"])):
        counted = system_calls(command)
        named = ", ".join(f"{name} {counted.get(name, 0)}" for name in ("getrandom", "rt_sigaction", "rt_sigprocmask"))
        print(f"  {label:<16} {counted.get('total', 0):>7,} in all ({named})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/release/bin")
    parser.add_argument("--dir", default=None)
    parser.add_argument("--quick", action="store_true", help="fewer rounds and a long text of 256 MiB")
    parser.add_argument("--short-rounds", type=int, default=None)
    parser.add_argument("--long-rounds", type=int, default=None)
    parser.add_argument("--long-mib", type=int, default=None)
    parser.add_argument("--only", choices=("all", "two"), default=None,
                        help="take the figures on all cores only, or held to two only")
    args = parser.parse_args()
    short_rounds = args.short_rounds or (9 if args.quick else 31)
    long_rounds = args.long_rounds or (3 if args.quick else 7)
    mix_rounds = max(3, short_rounds // 3)
    long_mib = args.long_mib or (256 if args.quick else 1024)
    settings = [("all cores", ()), ("cores 0,1", TWO_CORES)]
    if args.only is not None:
        settings = settings[:1] if args.only == "all" else settings[1:]

    tools = [os.path.join(args.bin, tool) for tool in ("tpbuild", "tpmix", "tpcheck", "tpshow")]
    work = tempfile.mkdtemp(prefix="tptargets-", dir=args.dir)
    try:
        print(f"machine: {machine()}")
        texts = Texts(work, tools, long_mib)
        seconds(["cat", texts.short, texts.short_nul, texts.long])  # into the page cache
        figures = Figures()
        for cores, prefix in settings:
            print(f"\n{cores}: {short_rounds} alternating rounds on the short text ({mix_rounds} for the classic"
                  f" mix), {long_rounds} on the long one; medians, ours / the plain program's; {machine()}")
            short_figures(figures, texts, cores, prefix, short_rounds, mix_rounds)
            long_figures(figures, texts, cores, prefix, long_rounds)
        figures.print_side_by_side([cores for cores, _ in settings])
        peaks(texts)
        calls(texts)
        print(f"\nmachine at the end: {machine()}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
