#!/usr/bin/env python3
"""Unpacks one archive of about 300 MB in 2,000 files with `updater --unpack` and with
`unzip -o -q`, and prints the time ratio (goal: at most 1.0) and the updater's peak memory
(goal: under 16 MB).

Usage: unpack_bench.py PATH_TO_UPDATER [--rounds N] [--files N] [--megabytes N]

The archive is made afresh with Debian's zip in a temporary folder ($TMPDIR), like a component
archive: one large program, libraries and many small files, half of each file incompressible.
Each round runs both programs into an empty folder after flushing earlier writes; the medians of
the rounds are compared. Peak memory comes from GNU time (Debian package "time"). Build the
updater without sanitizers for meaningful figures.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

TIME_GOAL = 1.0
MEMORY_GOAL_MB = 16


def make_tree(root, files, megabytes):
    """Writes `files` files of `megabytes` MB in all: one program of a quarter of the total,
    the rest spread over sizes from a few bytes to about a megabyte, in nested folders."""
    rng = random.Random(20240501)
    total = megabytes * 1024 * 1024
    sizes = [total // 4]
    weights = [rng.paretovariate(1.2) for _ in range(files - 1)]
    rest = total - sizes[0]
    sizes += [max(16, int(rest * w / sum(weights))) for w in weights]
    text = b"".join(b"symbol_%06d = 0x%08x\n" % (i, i * 2654435761 % 2**32) for i in range(60000))
    for index, size in enumerate(sizes):
        if index == 0:
            path = os.path.join(root, "ffmpeg")
        else:
            folder = os.path.join(root, "lib", "plugins%02d" % (index % 40), "set%d" % (index % 7))
            path = os.path.join(folder, "file%04d.bin" % index)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            half = size // 2
            out.write(os.urandom(half))
            offset = rng.randrange(len(text) - 1)
            while half < size:
                chunk = text[offset : offset + size - half]
                out.write(chunk)
                half += len(chunk)
                offset = 0
        os.chmod(path, 0o755 if index == 0 else 0o644)
    return sum(sizes)


def timed_run(args, work):
    """Runs a program to its end; returns (seconds, peak resident memory in MB). GNU time reads
    the peak, since a child of this Python process would inherit its memory figure."""
    report = os.path.join(work, "time.txt")
    os.sync()
    start = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + args, check=True,
                   stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    with open(report) as figures:
        return seconds, int(figures.read().split()[-1]) / 1024


def tree_size(root):
    count = size = 0
    for folder, _, names in os.walk(root):
        for name in names:
            count += 1
            size += os.path.getsize(os.path.join(folder, name))
    return count, size


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("updater")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--megabytes", type=int, default=300)
    options = parser.parse_args()
    updater = os.path.abspath(options.updater)

    with tempfile.TemporaryDirectory(prefix="velmora-unpack-bench-") as work:
        source = os.path.join(work, "source")
        archive = os.path.join(work, "component.zip")
        written = make_tree(source, options.files, options.megabytes)
        subprocess.run(["zip", "-q", "-r", archive, "."], cwd=source, check=True)
        shutil.rmtree(source)
        print("archive: %d files, %.0f MB unpacked, %.0f MB packed"
              % (options.files, written / 2**20, os.path.getsize(archive) / 2**20))

        runs = {"updater": [], "unzip": []}
        peaks = {"updater": 0.0, "unzip": 0.0}
        commands = {
            "updater": lambda dest: [updater, "--unpack", archive, dest],
            "unzip": lambda dest: ["unzip", "-o", "-q", archive, "-d", dest],
        }
        for _ in range(options.rounds):
            for name, command in commands.items():
                dest = os.path.join(work, name)
                shutil.rmtree(dest, ignore_errors=True)
                seconds, peak = timed_run(command(dest), work)
                runs[name].append(seconds)
                peaks[name] = max(peaks[name], peak)
        if tree_size(os.path.join(work, "updater")) != tree_size(os.path.join(work, "unzip")):
            raise SystemExit("the two programs unpacked different trees")

    updater_s = statistics.median(runs["updater"])
    unzip_s = statistics.median(runs["unzip"])
    ratio = updater_s / unzip_s
    print("updater --unpack: %.2f s (median of %d), peak memory %.1f MB"
          % (updater_s, options.rounds, peaks["updater"]))
    print("unzip -o -q:      %.2f s (median of %d), peak memory %.1f MB"
          % (unzip_s, options.rounds, peaks["unzip"]))
    print("time ratio updater/unzip: %.2f (goal <= %.1f) %s"
          % (ratio, TIME_GOAL, "met" if ratio <= TIME_GOAL else "MISSED"))
    print("updater peak memory: %.1f MB (goal < %d MB) %s"
          % (peaks["updater"], MEMORY_GOAL_MB,
             "met" if peaks["updater"] < MEMORY_GOAL_MB else "MISSED"))


if __name__ == "__main__":
    main()
