# SPDX-License-Identifier: Apache-2.0
"""Support for the tests that feed the built tool hostile answers: what the tool prints around a
page, bodies made in pieces while they are sent, and a run of the tool that measures its wall
time, CPU time and peak memory. The servers are in loopback_servers.
"""
import collections
import os
import signal
import subprocess
import sys
import tempfile
import time

from e2e import TOOL

MIB = 1 << 20

# Set by the sanitizer build: heavy cases skip themselves there, and memory bounds do not apply.
SANITIZED = bool(os.environ.get("SCRAPER_SANITIZED"))

PROMPT = b"URL:\n"
RECORD_LINE = (b'(name: "", html_tag: "a", html_context_tag: "div", contains_string: "", '
               b'attrs: "href")\n')


def echo(url):
    """What the tool prints before the fetch for url."""
    return PROMPT + b"given url is: " + url + b"\n"


def pieces(head, filler, size, tail=b"", piece_size=MIB):
    """head, then size bytes of filler repeated, then tail, in pieces of about piece_size."""
    yield head
    left = size
    block = filler * max(1, piece_size // len(filler)) if size else b""
    while left > 0:
        n = min(left, len(block))
        yield block[:n]
        left -= n
    if tail:
        yield tail


Run = collections.namedtuple("Run", "returncode stdout stderr seconds cpu_seconds peak_bytes")

TIME = "/usr/bin/time"
# Where GNU time is missing, a small process does what it does: fork, exec, wait4, and write
# the child's usage in time's words. Measuring from a small parent matters: the peak a child
# reports includes what the process it was forked from held.
WAIT4 = """import os, sys
pid = os.fork()
if pid == 0:
    os.execvp(sys.argv[3], sys.argv[3:])
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[2], "w") as report:
    report.write("User time (seconds): %f\\nSystem time (seconds): %f\\n"
                 "Maximum resident set size (kbytes): %d\\n"
                 % (usage.ru_utime, usage.ru_stime, usage.ru_maxrss))
code = os.waitstatus_to_exitcode(status)
sys.exit(code if code >= 0 else 128 - code)
"""


def run_measured(stdin_bytes, argv=None, timeout=280):
    """Runs the tool (or argv, which must end by exec'ing it) with the given standard input,
    under /usr/bin/time -v: its wall time, CPU time and peak memory ("Maximum resident set
    size"). A death by signal N shows as return code 128 + N. A run that outlives timeout is
    killed with all its processes, and the test fails.
    """
    with tempfile.TemporaryDirectory(prefix="scraper-usage-") as folder:
        report = os.path.join(folder, "usage")
        if os.access(TIME, os.X_OK):
            wrapper = [TIME, "-v", "-o", report]
        else:
            wrapper = [sys.executable, "-S", "-c", WAIT4, "-", report]
        start = time.monotonic()
        proc = subprocess.Popen(wrapper + (argv or [TOOL]), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        try:
            stdout, stderr = proc.communicate(stdin_bytes, timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            raise AssertionError("still running after %d s" % timeout)
        seconds = time.monotonic() - start
        usage = {}
        with open(report) as lines:
            for line in lines:
                key, _, value = line.strip().rpartition(": ")
                usage[key] = value
    return Run(proc.returncode, stdout, stderr, seconds,
               float(usage["User time (seconds)"]) + float(usage["System time (seconds)"]),
               int(usage["Maximum resident set size (kbytes)"]) * 1024)


def describe(name, run, size=None):
    """One line of measurements for the test log."""
    line = "%s: %.2f s, %.2f s CPU, peak %.1f MiB" % (name, run.seconds, run.cpu_seconds,
                                                        run.peak_bytes / MIB)
    if size:
        line += " (%.2f x the %.1f MiB page)" % (run.peak_bytes / size, size / MIB)
    return line
