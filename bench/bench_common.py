# SPDX-License-Identifier: MIT
"""What the benchmarks do alike: a text to measure on, the wall time of one run, its
system calls and its peak memory."""
import os
import subprocess
import sys
import tempfile
import time

# The calls that move bytes of a file or a stream; io_uring_enter hands the kernel a batch
# of reads at once and is counted apart.
READS = ("read", "pread64", "readv", "preadv", "preadv2")
WRITES = ("write", "pwrite64", "writev", "pwritev", "pwritev2")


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
