# SPDX-License-Identifier: MIT
"""What the benchmarks do alike: a text to measure on, the wall time of one run and its
peak memory."""
import subprocess
import sys
import tempfile
import time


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
