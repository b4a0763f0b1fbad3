#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Wall time of the built tool from exec to its prompt "URL:", and the share of it that loading
the system CA bundle takes.

Round by round, paired, the tool starts with the system bundle as it is and with a bundle of its
first certificate alone bound over the system path (in a private mount namespace, made with
`unshare -m` as root, `unshare -r -m` otherwise); the difference is the cost of the other
certificates. Each run is timed from just before the exec to the prompt on its output, then its
input is closed and it ends at EOF. The report gives the medians and the paired difference.

    bench/startup.py [--tool build/tool/scraper] [--rounds 40]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
BENCH = Path(__file__).resolve().parent
sys.path[:0] = [str(BENCH.parent / "tests")]

from certificates import SYSTEM_BUNDLE  # noqa: E402

INSIDE = "SCRAPER_STARTUP_NAMESPACE"
PROMPT = b"URL:"


def to_prompt(tool):
    """Seconds from the exec to the prompt on the tool's output."""
    start = time.perf_counter()
    run = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    seen = b""
    while PROMPT not in seen:
        piece = run.stdout.read1(64)
        if not piece:
            raise SystemExit("the tool ended before its prompt")
        seen += piece
    elapsed = time.perf_counter() - start
    run.stdin.close()
    run.stdout.read()
    run.wait()
    return elapsed


def first_certificate(bundle):
    text = Path(bundle).read_text()
    end = "-----END CERTIFICATE-----"
    return text[:text.index(end) + len(end)] + "\n"


def measure(tool, rounds):
    with tempfile.TemporaryDirectory() as folder:
        one = Path(folder) / "one.pem"
        one.write_text(first_certificate(SYSTEM_BUNDLE))
        full, single = [], []
        for _ in range(rounds):
            full.append(to_prompt(tool))
            subprocess.run(["mount", "--bind", str(one), SYSTEM_BUNDLE], check=True)
            try:
                single.append(to_prompt(tool))
            finally:
                subprocess.run(["umount", SYSTEM_BUNDLE], check=True)
    count = Path(SYSTEM_BUNDLE).read_text().count("-----BEGIN CERTIFICATE-----")
    ms = lambda values: statistics.median(values) * 1000  # noqa: E731
    paired = [a - b for a, b in zip(full, single)]
    print(f"exec to prompt, median of {rounds} paired rounds:")
    print(f"  system bundle ({count} certificates): {ms(full):7.2f} ms")
    print(f"  one certificate:                  {ms(single):7.2f} ms")
    print(f"  the bundle's other certificates:  {ms(paired):7.2f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=str(BENCH.parent / "build" / "tool" / "scraper"))
    parser.add_argument("--rounds", type=int, default=40)
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    if os.environ.get(INSIDE):
        measure(tool, args.rounds)
        return
    if shutil.which("unshare") is None or not os.path.isfile(SYSTEM_BUNDLE):
        raise SystemExit("needs unshare and the system CA bundle " + SYSTEM_BUNDLE)
    unshare = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    env = dict(os.environ, **{INSIDE: "1"})
    command = [*unshare, sys.executable, __file__, "--tool", tool, "--rounds", str(args.rounds)]
    sys.exit(subprocess.run(command, env=env).returncode)


if __name__ == "__main__":
    main()
