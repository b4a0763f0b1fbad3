# SPDX-License-Identifier: Apache-2.0
"""The built tool on adversarial pages served from loopback: a million nested elements of each
kind that nests, one element with 100,000 attribute names that share one probe run of the
attribute table, 100,000 stray end tags, and texts, comments and attribute values of 100 MB.

Each page has its exact output. Each run is held to a bound on its peak memory, a fixed multiple
of the page's size, and must end well within the test's time limit; bench/adversarial_pages.py
shows how time and memory grow with the size.

A chain of links each holding the next div prints far more than any test can read: its output is
compared as it comes, up to a point well past where keeping every printed form would have run out
of room, with the tool under an address-space limit.
"""
import collections
import itertools
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e import TOOL  # noqa: E402
from hostile_support import (MIB, RECORD_LINE, SANITIZED, describe, echo, pieces,  # noqa: E402
                             run_measured)
from loopback_servers import StreamServer  # noqa: E402

LINK = b'<a href="x">y</a>'
LINK_LINES = LINK + b"\nfound key\n"

# A page: prefix, then unit repeated count times, then suffix; made while it is sent.
Page = collections.namedtuple("Page", "prefix unit count suffix")


def size_of(page):
    return len(page.prefix) + len(page.unit) * page.count + len(page.suffix)


def server_for(page, timeout):
    """A server that sends the page once."""
    def serve(conn, number):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size_of(page))
        for piece in pieces(page.prefix, page.unit, len(page.unit) * page.count, page.suffix):
            conn.sendall(piece)

    return StreamServer(serve, deadline=timeout)


def fetch(page, timeout=280):
    """Serves the page once and runs the tool on it; gives the URL and the measured run."""
    with server_for(page, timeout) as server:
        url = b"http://127.0.0.1:%d/" % server.port
        return url, run_measured(url + b"\n", timeout=timeout)


NESTED = 1_000_000
# A page of bare tags costs a few bytes per element, its tree a few hundred.
ELEMENTS_FACTOR = 64
NESTING_KINDS = [b"div", b"li", b"td", b"p", b"option", b"input"]


def nested(kind, count=NESTED):
    """count elements of kind, each inside the last. A div between two of them keeps the second
    from closing the first, so every one stays open; the link at the bottom is inside count divs
    and is printed once for each."""
    unit = b"<div>" if kind == b"div" else b"<" + kind + b"><div>"
    return Page(b"<body>", unit, count, LINK)


def repeated(kind, count=NESTED):
    """count start tags of kind in a row, each closing the one before: the link is in the last,
    inside one div."""
    return Page(b"<body><div>", b"<" + kind + b">", count, LINK)


# MurmurHash3, x86 32-bit, seed 0: the attribute table's hash.
MASK = 0xFFFFFFFF
C1, C2, N1 = 0xCC9E2D51, 0x1B873593, 0xE6546B64


def rotl(x, r):
    return ((x << r) | (x >> (32 - r))) & MASK


def rotr(x, r):
    return ((x >> r) | (x << (32 - r))) & MASK


def mix_block(k):
    return rotl(k * C1 & MASK, 15) * C2 & MASK


def fmix(h):
    h ^= h >> 16
    h = h * 0x85EBCA6B & MASK
    h ^= h >> 13
    h = h * 0xC2B2AE35 & MASK
    return h ^ (h >> 16)


def murmur3(key):
    h = 0
    blocks = len(key) // 4
    for i in range(blocks):
        h ^= mix_block(int.from_bytes(key[4 * i:4 * i + 4], "little"))
        h = (rotl(h, 13) * 5 + N1) & MASK
    if len(key) % 4:
        h ^= mix_block(int.from_bytes(key[4 * blocks:], "little"))
    return fmix(h ^ len(key))


def inverse(odd):
    return pow(odd, -1, 1 << 32)


def unfmix(h):
    h ^= h >> 16
    h = h * inverse(0xC2B2AE35) & MASK
    h ^= (h >> 13) ^ (h >> 26)
    h = h * inverse(0x85EBCA6B) & MASK
    return h ^ (h >> 16)


# Bytes that the tokenizer takes inside an attribute name, and letters to start one with.
NAME_BYTES = frozenset(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:-." +
                       bytes(range(0x80, 0x100)))
LETTERS = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"

# The slot all colliding names start from in a table of 2^18 slots, the size that 100,000 names
# grow it to; close to the top, so that the run wraps around to slot 0 there (and, by the low
# bits, in several of the smaller sizes on the way).
TABLE_BITS = 18
HOME = (1 << TABLE_BITS) - 1000


def colliding_names(count, home=HOME):
    """count distinct 8-byte attribute names whose hashes all end in the low bits of home.

    The search runs over 4-byte prefixes made of letters; for each, the second 4-byte block
    that gives a hash ending in home's bits is solved for (every step of the hash can be undone),
    and the name is kept when all of that block's bytes may stand in a name.
    """
    names = []
    inv5, inv_c1, inv_c2 = inverse(5), inverse(C1), inverse(C2)
    candidate = 0
    while len(names) < count:
        digits = []
        n = candidate
        for _ in range(4):
            n, d = divmod(n, len(LETTERS))
            digits.append(LETTERS[d])
        prefix = bytes(digits)
        target = ((candidate & 0x3FFF) << TABLE_BITS) | home
        candidate += 1
        h1 = (rotl(mix_block(int.from_bytes(prefix, "little")), 13) * 5 + N1) & MASK
        h2 = unfmix(target) ^ 8
        mixed = rotr((h2 - N1) * inv5 & MASK, 13) ^ h1
        block = (rotr(mixed * inv_c2 & MASK, 15) * inv_c1 & MASK).to_bytes(4, "little")
        if all(b in NAME_BYTES for b in block):
            names.append(prefix + block)
    return names


def table_order(names, home=HOME):
    """The attribute table's slot order for distinct names that all have the given home slot
    bits: a new table of 64 slots, linear probing, doubling as its growth rule says, each
    doubling placing the names again in the old slot order."""
    size = 64
    placed = []  # in probe order from the home slot
    for name in names:
        if size * 2 < len(placed) * 3 or size - len(placed) < 4:
            placed = in_slot_order(placed, size, home)
            size *= 2
        placed.append(name)
    return in_slot_order(placed, size, home)


def in_slot_order(placed, size, home):
    # The names past the top slot wrapped around to slot 0 and come first.
    first = size - (home & (size - 1))
    return placed[first:] + placed[:first] if len(placed) > first else placed


def attributes_page(names, value=b"v"):
    return Page(b"<body><div><a", b"", 0,
                b"".join(b" " + name + b'="' + value + b'"' for name in names) +
                b">y</a></div></body>")


STRAY = 100_000
HUGE = 100_000_000
MARK = 7  # a run of this many "q" in the small copy of a page stands for the huge run


def huge(prefix, suffix, count=HUGE):
    return Page(prefix, b"q", count, suffix)


HUGE_PAGES = [
    # name, page with the run, peak memory bound as a multiple of the page
    ("text of 100 MB", lambda n: huge(b'<body><div><a href="x">', b"</a></div></body>", n), 4),
    ("comment of 100 MB", lambda n: huge(b'<body><div><a href="x"><!--', b"--></a></div>", n), 4),
    ("attribute value of 100 MB",
     lambda n: huge(b'<body><div><a href="', b'">y</a></div></body>', n), 4),
    ("unterminated comment of 100 MB", lambda n: huge(b'<body><div><a href="x">y<!--', b"", n),
     4),
]


# "<div>y<a href=1>x" repeated: each link holds the next div, so the form of a link holds every
# link after it, and each div prints the forms of all the links from its own to the last.
CHAIN = 4_000
CHAIN_OPEN, CHAIN_LINK, CHAIN_CLOSE = b'<a href="1">x<div>y', b'<a href="1">x</a>', b"</div></a>"
# The first div's lines alone are 232 MB; the read goes on into the second div's.
CHAIN_READ = 384 * MIB
# The tool's start-up and a small page fit in this address space many times over; the forms
# printed for the first div do not.
CHAIN_LIMIT = 200 * MIB
# What the scrape may keep of the forms it prints more than once (for a page under 64 MiB).
FORM_BUDGET = 64 * MIB


def chain_lines(count):
    """What the tool prints for the chain after the record line, one link at a time."""
    for first in range(count):
        for link in range(first, count):
            inner = count - 1 - link
            yield CHAIN_OPEN * inner + CHAIN_LINK + CHAIN_CLOSE * inner + b"\nfound key\n"


# <html><div><a href=x> then "y<" repeated: each "<y" opens an element inside the one before, so
# the link holds a chain of nested elements. The link holds a text, so nothing below it breaks
# lines, but each level indents its start and end tags by two more spaces: the form is quadratic
# in the depth, about 5.5 * 10^11 bytes for this 1 MB page.
DEEP_LINK_UNITS = 512 * 1024
# Far more than the tool would hold of such a form if it built it whole before printing it.
DEEP_LINK_READ = 64 * MIB


def deep_link_lines(units):
    """What the tool prints for the page after the record line, in pieces."""
    depth = units - 1  # the last "<" is the text of the innermost element
    yield b'<a href="x">y<y>'
    for level in range(1, depth):
        yield b" " * (2 * level) + b"<y>"
    yield b"&lt;</y>"
    for level in range(depth - 2, -1, -1):
        yield b" " * (2 * level) + b"</y>"
    yield b"</a>\nfound key\n"


def read_as_expected(test, fd, expected, amount):
    """Reads the tool's output from fd until amount bytes or its end, comparing it with the
    pieces of expected as it comes; gives the number of bytes read."""
    pending = b""
    read = 0
    while read < amount:
        chunk = os.read(fd, MIB)
        if not chunk:
            break
        while len(pending) < len(chunk):
            pending += next(expected)
        if chunk != pending[:len(chunk)]:
            test.fail("the output differs from byte %d on" % read)
        pending = pending[len(chunk):]
        read += len(chunk)
    return read


def peak_so_far(pid):
    """The peak resident size of a running process, in bytes."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM for process %d" % pid)


class AdversarialPages(unittest.TestCase):
    def check(self, name, page, lines, memory_factor):
        url, run = fetch(page)
        size = size_of(page)
        print(describe(name, run, size), file=sys.stderr)
        self.assertEqual(run.returncode, 0, run.stderr[-2000:])
        self.assertEqual(run.stderr, b"")
        expected = echo(url) + RECORD_LINE + lines
        self.assertEqual(len(run.stdout), len(expected))
        self.assertTrue(run.stdout == expected, "the output differs")
        if not SANITIZED:
            self.assertLess(run.peak_bytes, memory_factor * size + 64 * MIB)
        return run

    @unittest.skipIf(SANITIZED, "a million elements take too long under the sanitizers")
    def test_million_nested_elements(self):
        for kind in NESTING_KINDS:
            with self.subTest(kind=kind.decode()):
                self.check("1,000,000 nested " + kind.decode(), nested(kind),
                           LINK_LINES * NESTED, ELEMENTS_FACTOR)
            if kind != b"div":
                with self.subTest(kind=kind.decode(), repeated=True):
                    self.check("1,000,000 " + kind.decode() + " in a row", repeated(kind),
                               LINK_LINES, ELEMENTS_FACTOR)

    def test_attribute_names_in_one_probe_run(self):
        self.assertEqual(murmur3(b"href"), 0xF068A12E)
        names = colliding_names(100_000)
        for name in names[:1000]:
            self.assertEqual(murmur3(name) & ((1 << TABLE_BITS) - 1), HOME, name)
        self.assertEqual(len(set(names)), len(names))
        # The first thousand names again, with another value: found, not added.
        again = names[:1000]
        page = attributes_page(names)
        page = page._replace(suffix=page.suffix.replace(
            b">y</a>", b"".join(b" " + n + b'="w"' for n in again) + b">y</a>"))
        order = table_order(names)
        changed = set(again)
        form = b"<a" + b"".join(b" " + n + (b'="w"' if n in changed else b'="v"')
                                 for n in order) + b">y</a>\n"
        collided = self.check("100,000 attribute names in one probe run", page, form, 8)
        # The same number of names spread over the table, as a yardstick: one shared probe run
        # may not make the page cost more than a small multiple of it.
        spread = [b"n%07d" % i for i in range(100_000)]
        url, run = fetch(attributes_page(spread))
        print(describe("100,000 attribute names spread out", run), file=sys.stderr)
        self.assertEqual(run.returncode, 0, run.stderr[-2000:])
        printed = run.stdout.split(b"\n")[3]
        self.assertEqual(sorted(printed[len(b"<a "):-len(b">y</a>")].split(b" ")),
                         sorted(n + b'="v"' for n in spread))
        self.assertLess(collided.cpu_seconds, 4 * run.cpu_seconds + 1.0)

    def test_stray_end_tags(self):
        cases = [
            ("100,000 stray end tags before the page",
             Page(b"", b"</x>", STRAY, b"<body><div>" + LINK + b"</div></body>")),
            ("100,000 stray end tags inside a div",
             Page(b"<body><div>" + LINK, b"</x>", STRAY, b"</div></body>")),
        ]
        for name, page in cases:
            with self.subTest(name):
                self.check(name, page, LINK_LINES, ELEMENTS_FACTOR)

    @unittest.skipIf(SANITIZED, "100 MB pages take too long and too much memory under the "
                                "sanitizers")
    def test_huge_texts(self):
        for name, make, memory_factor in HUGE_PAGES:
            with self.subTest(name):
                # The small copy of the page gives the output, with the run in place.
                url, small = fetch(make(MARK))
                self.assertEqual(small.returncode, 0, small.stderr)
                lines = small.stdout[len(echo(url) + RECORD_LINE):]
                self.assertEqual(lines.count(b"q" * MARK), 1, lines)
                self.check(name, make(HUGE), lines.replace(b"q" * MARK, b"q" * HUGE),
                           memory_factor)

    @unittest.skipIf(SANITIZED, "the sanitizers reserve more address space than the limit allows")
    @unittest.skipIf(shutil.which("prlimit") is None, "needs the prlimit command")
    def test_nested_link_chain(self):
        page = Page(b"<html>", b"<div>y<a href=1>x", CHAIN, b"")
        size = size_of(page)
        with server_for(page, 120) as server:
            url = b"http://127.0.0.1:%d/" % server.port
            proc = subprocess.Popen(["prlimit", "--as=%d" % CHAIN_LIMIT, TOOL],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            try:
                proc.stdin.write(url + b"\n")
                proc.stdin.close()
                expected = itertools.chain([echo(url) + RECORD_LINE], chain_lines(CHAIN))
                read = read_as_expected(self, proc.stdout.fileno(), expected, CHAIN_READ)
                running = proc.poll() is None
                peak = peak_so_far(proc.pid) if running else 0
            finally:
                proc.kill()
                proc.wait()
                stderr = proc.stderr.read()
                proc.stdout.close()
                proc.stderr.close()
        self.assertTrue(running and read >= CHAIN_READ,
                        "the output ended after %d bytes: %r" % (read, stderr[-2000:]))
        largest = len(CHAIN_OPEN + CHAIN_LINK + CHAIN_CLOSE) * CHAIN
        print("nested link chain of %d: %d MiB read, peak %.1f MiB" % (CHAIN, read // MIB,
                                                                     peak / MIB), file=sys.stderr)
        # The tree, the forms kept, the form being printed (built by doubling) and start-up.
        self.assertLess(peak, ELEMENTS_FACTOR * size + FORM_BUDGET + 2 * largest + 64 * MIB)

    @unittest.skipIf(SANITIZED, "the sanitizers reserve more address space than the limit allows")
    @unittest.skipIf(shutil.which("prlimit") is None, "needs the prlimit command")
    def test_link_holding_deeply_nested_elements(self):
        # The form streams as it is made: the first part comes at once, memory stays flat under
        # a limit a small fraction of the whole form would pass, and once the reader has gone
        # the tool stops by itself instead of making the rest of the form.
        page = Page(b"<html><div><a href=x>", b"y<", DEEP_LINK_UNITS, b"")
        size = size_of(page)
        with server_for(page, 120) as server:
            url = b"http://127.0.0.1:%d/" % server.port
            proc = subprocess.Popen(["prlimit", "--as=%d" % CHAIN_LIMIT, TOOL],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            try:
                proc.stdin.write(url + b"\n")
                proc.stdin.close()
                expected = itertools.chain([echo(url) + RECORD_LINE],
                                           deep_link_lines(DEEP_LINK_UNITS))
                read = read_as_expected(self, proc.stdout.fileno(), expected, DEEP_LINK_READ)
                running = proc.poll() is None
                peak = peak_so_far(proc.pid) if running else 0
                proc.stdout.close()
                status = proc.wait(timeout=60)
            finally:
                proc.kill()
                proc.wait()
                stderr = proc.stderr.read()
                proc.stderr.close()
        self.assertTrue(running and read >= DEEP_LINK_READ,
                        "the output ended after %d bytes: %r" % (read, stderr[-2000:]))
        print("link holding %d nested elements: %d MiB read, peak %.1f MiB"
              % (DEEP_LINK_UNITS - 1, read // MIB, peak / MIB), file=sys.stderr)
        self.assertLess(peak, ELEMENTS_FACTOR * size + 64 * MIB)
        self.assertEqual((status, stderr), (0, b""))


if __name__ == "__main__":
    unittest.main()
