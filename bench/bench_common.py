# SPDX-License-Identifier: MIT
"""What the benchmarks do alike: the texts to measure on, the wall time of one run and of
runs made alternately, their system calls and peak memory, and the machine they ran on."""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

# The calls that move bytes of a file or a stream; io_uring_enter hands the kernel a batch
# of reads at once and is counted apart.
READS = ("read", "pread64", "readv", "preadv", "preadv2")
WRITES = ("write", "pwrite64", "writev", "pwritev", "pwritev2")


# Words of the short sayings the benchmarks shuffle.
WORDS = ("river stone quiet lamp bridge cloud north table wind apple morning harbour "
         "lantern field letter garden window meadow silver thunder").split()

# What holds a run to the first two cores, as a 2-core machine would: `taskset -c 0,1`.
TWO_CORES = ("taskset", "-c", "0,1")


def seconds(command, stdout=subprocess.DEVNULL):
    """Wall time in seconds of one run; a run that fails ends the benchmark."""
    start = time.perf_counter()
    completed = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, check=False)
    elapsed = time.perf_counter() - start
    if completed.returncode != 0:
        sys.exit(f"{command} failed: {completed.stderr.decode()}")
    return elapsed


def peak_memory(command, stdout=subprocess.DEVNULL):
    """Peak resident memory in KiB, measured by GNU time: a child forked from Python
    would count Python's own pages as its peak."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M"] + command,
                       stdout=stdout, check=True)
        return int(report.read().split()[-1])


def make_text(path, size, separators):
    """Lines of printable text, `size` bytes, with `separators` form feeds spread evenly."""
    line = b"The quick index finds where each string begins, one pass over the text.\n"
    chunk = (line * ((1 << 20) // len(line) + 1))[: 1 << 20]
    with open(path, "wb") as text:
        left = size
        while left > 0:
            text.write(chunk[: min(left, len(chunk))])
            left -= len(chunk)
        step = size // (separators + 1)
        for k in range(1, separators + 1):
            text.seek(k * step)
            text.write(b"\f")


def system_calls(command, stdout=subprocess.DEVNULL, options=()):
    """The system calls of one run (strace -c -f, and `options`, an injection say) by name,
    with "total" for all of them."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["strace", "-c", "-f", *options, "-o", report.name] + command, stdout=stdout, check=True)
        counts = {}
        for line in report:
            fields = line.split()
            if len(fields) < 5 or not fields[0][0].isdigit() and fields[-1] != "total":
                continue
            calls = int(fields[3])
            counts[fields[-1]] = counts.get(fields[-1], 0) + calls
        return counts


def transfers(counts):
    """Reads, writes and batches of reads handed over together, of a system_calls count."""
    return (sum(counts.get(name, 0) for name in READS), sum(counts.get(name, 0) for name in WRITES),
            counts.get("io_uring_enter", 0))


def load_average():
    """The machine's load over the last minute: figures taken above a load of about its
    number of cores are those of a shared machine."""
    return os.getloadavg()[0]


def alternately(commands, rounds, prefix=()):
    """Each command once a round, in turn, `rounds` rounds, with `prefix` (TWO_CORES, say)
    before each; the median wall time of each. `commands` maps a name to a command, or to
    a command and what to do before each of its runs, untimed (None for nothing)."""
    times = {name: [] for name in commands}
    for _ in range(rounds):
        for name, entry in commands.items():
            command, before = entry if isinstance(entry, tuple) else (entry, None)
            if before is not None:
                before()
            times[name].append(seconds([*prefix, *command]))
    return {name: statistics.median(measured) for name, measured in times.items()}


def machine():
    """The machine's cores, those this process may run on, and its load over 1, 5 and 15
    minutes: figures taken at a load near the number of cores are a shared machine's."""
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    loads = " ".join(f"{load:.2f}" for load in os.getloadavg())
    return f"{os.cpu_count()} cores ({usable} usable), load average {loads}"


def make_short_text(path, strings, seed=2026):
    """`strings` sayings of three or four words and a line end, about 22 bytes each, a form
    feed between two."""
    rng = random.Random(seed)
    sayings = (" ".join(rng.choice(WORDS) for _ in range(rng.choice((3, 4)))) + "\n" for _ in range(strings))
    with open(path, "wb") as text:
        text.write("\f".join(sayings).encode())


def make_long_text(path, size, string_size):
    """Lines of printable text cut into strings of `string_size` bytes."""
    make_text(path, size, max(0, min(65534, size // string_size - 1)))


def nul_text_of(path, nul_path):
    """The same strings with a NUL after each instead of form feeds between them, for shuf -z."""
    with open(path, "rb") as text, open(nul_path, "wb") as nul:
        while True:
            block = text.read(1 << 20)
            if not block:
                break
            nul.write(block.replace(b"\f", b"\0"))
        nul.write(b"\0")
