#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Whole runs of the built tool on the adversarial pages of tests/test_adversarial_pages.py at
one, two and four times a base size: wall time, CPU time and peak memory of each run, and how
CPU time and memory grow from the smallest size to the largest. Linear growth shows as a factor
near 4 (less where start-up dominates); a cost that grows with the square would show near 16.

    bench/adversarial_pages.py [path to the tool]

Every page is served from 127.0.0.1 by a server that stops by itself; every run has a time limit.
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if len(sys.argv) > 1:
    os.environ["SCRAPER_BIN"] = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(ROOT, "tests"))

from hostile_support import MIB  # noqa: E402
from test_adversarial_pages import (HUGE_PAGES, NESTING_KINDS, Page,  # noqa: E402
                                    attributes_page, colliding_names, fetch, nested, repeated,
                                    size_of)

SCALES = [1, 2, 4]


def families():
    """(name, base count, function of a count giving the page)."""
    for kind in NESTING_KINDS:
        yield "nested " + kind.decode(), 250_000, lambda n, k=kind: nested(k, n)
        if kind != b"div":
            yield kind.decode() + " in a row", 250_000, lambda n, k=kind: repeated(k, n)
    yield "attribute names in one probe run", 25_000, lambda n: attributes_page(
        colliding_names(n))
    yield "attribute names spread out", 25_000, lambda n: attributes_page(
        [b"n%07d" % i for i in range(n)])
    yield "stray end tags", 250_000, lambda n: Page(
        b"", b"</x>", n, b'<body><div><a href="x">y</a></div></body>')
    for name, make, _ in HUGE_PAGES:
        yield name.replace(" of 100 MB", ""), 25_000_000, make


def main():
    print("%-34s %11s %9s %8s %8s %9s" % ("page", "count", "MiB", "wall s", "CPU s", "peak MiB"))
    for name, base, make in families():
        runs = []
        for scale in SCALES:
            page = make(base * scale)
            _, run = fetch(page)
            if run.returncode != 0:
                print("%s: status %d" % (name, run.returncode), file=sys.stderr)
            runs.append(run)
            print("%-34s %11d %9.1f %8.2f %8.2f %9.1f" % (
                name, base * scale, size_of(page) / MIB, run.seconds, run.cpu_seconds,
                run.peak_bytes / MIB), flush=True)
        first, last = runs[0], runs[-1]
        print("%-34s growth at %dx size: CPU %.1fx, peak memory %.1fx" % (
            "", SCALES[-1], last.cpu_seconds / max(first.cpu_seconds, 0.01),
            last.peak_bytes / first.peak_bytes), flush=True)


if __name__ == "__main__":
    main()
