# SPDX-License-Identifier: Apache-2.0
"""Support for the tests that feed the built tool hostile answers: what the tool prints around a
page, bodies made in pieces while they are sent, compression bombs, and a run of the tool that
measures its wall time, CPU time and peak memory. The servers are in loopback_servers.
"""
import collections
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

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


class _BitWriter:
    """Bits in deflate's order: values from their lowest bit, Huffman codes from their
    highest."""

    def __init__(self):
        self.out = bytearray()
        self.pending = 0
        self.count = 0

    def bits(self, value, count):
        self.pending |= value << self.count
        self.count += count
        while self.count >= 8:
            self.out.append(self.pending & 0xFF)
            self.pending >>= 8
            self.count -= 8

    def code(self, code, length):
        self.bits(int(format(code, "0%db" % length)[::-1], 2), length)

    def end(self):
        if self.count:
            self.out.append(self.pending)
        return bytes(self.out)


def _zeros_deflate(units):
    """The bits of a fixed-code deflate block: a zero byte, then units times the two copies at
    distance 1 of 222 and 34 bytes that fit exactly 32 bits, so that every 4 bytes of the block
    stand for 256 zero bytes; then the block's end. The bytes between repeat with a period of
    4, which a second deflate packs about a thousandfold."""
    def start(copies):
        w = _BitWriter()
        w.bits(1, 1)  # the last block
        w.bits(1, 2)  # fixed codes
        w.code(0x30, 8)  # the literal 0
        for _ in range(copies):
            w.code(0b11000000 + 283 - 280, 8)  # length 195 + 27, 5 extra bits
            w.bits(222 - 195, 5)
            w.code(0, 5)  # distance 1
            w.code(272 - 256, 7)  # length 31 + 3, 2 extra bits
            w.bits(34 - 31, 2)
            w.code(0, 5)
        return w
    first = bytes(start(1).out)
    period = bytes(start(2).out)[len(first):]
    assert len(period) == 4
    last = start(1)
    last.code(0, 7)  # the end of the block
    return first + period * (units - 1) + last.end()[len(first):]


def gzip_bomb(units):
    """A gzip member of 1 + 256 x units zero bytes, 64 times smaller than what it decodes to
    (about 4 x units bytes), with its right check value: what a decoder that allows 64 times
    the size of its input lets through whole. gzip_bomb(2**22 - 8) is 16 MiB for 1 GiB."""
    size = 1 + 256 * units
    crc = 0
    zeros = bytes(16 * MIB)
    for start in range(0, size, len(zeros)):
        crc = zlib.crc32(zeros[:min(len(zeros), size - start)], crc)
    return (b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff" + _zeros_deflate(units) +
            struct.pack("<II", crc, size & 0xFFFFFFFF))


def gzip(data, level=9):
    compressor = zlib.compressobj(level, zlib.DEFLATED, 31)
    return compressor.compress(data) + compressor.flush()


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
