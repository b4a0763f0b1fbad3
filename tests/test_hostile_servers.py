# SPDX-License-Identifier: Apache-2.0
"""The built tool against hostile servers on loopback: heads too long or too wide, framings that
lie about their sizes, chunk sizes without a digit, transfer codings with chunked inside them,
connections reset in the middle of an answer, a TLS peer that ends without a close notify,
redirects that loop or lead to a closed port, compression bombs split between the transfer and
the content codings, and a body of a gigabyte.

Each case has its exact outcome: the page's lines with status 0, or the failure report's last
line with status 1. None may crash, spin or allocate what a size announces before the bytes are
there, so every run is also held to a bound on its CPU time and peak memory.
"""
import collections
import os
import ssl
import sys
import tempfile
import shutil
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from certificates import TestPki  # noqa: E402
from hostile_support import (MIB, RECORD_LINE, SANITIZED, describe, echo, gzip,  # noqa: E402
                             gzip_bomb, pieces, run_measured)
from loopback_servers import (Reply, ScriptedServer, StreamServer, free_port, reset,  # noqa: E402
                              response)
from mount_namespace import in_namespace, trust_problem, trusting  # noqa: E402

PAGE = b'<body><div><a href="/x">one</a></div></body>'
PAGE_LINES = b'<a href="/x">one</a>\nfound key\n'

# What a run may cost at most when nothing in the answer justifies more: far below what any
# announced size would take, far above what the tool needs.
CPU_SECONDS = 30
PEAK_BYTES = 128 * MIB

# The page's lines after the record line, or the report's last line after its prefix.
Page = collections.namedtuple("Page", "lines")
Report = collections.namedtuple("Report", "message")


def canned(*replies):
    return lambda: ScriptedServer(list(replies))


def streamed(serve, connections=1):
    return lambda: StreamServer(serve, connections)


def send(data, end="close", pause=0.2):
    """A serve function: writes data, then ends the connection ("close" or "reset"). The pause
    lets the bytes reach the tool before a reset, which drops whatever is still unsent."""
    def serve(conn, number):
        conn.sendall(data)
        if end == "reset":
            time.sleep(pause)
            reset(conn)
    return serve


def page_of(size):
    """The page, padded with spaces to size bytes."""
    return PAGE + b" " * (size - len(PAGE))


# How a body read to the close ends: its length and the server's end. The lengths of 1 and
# 2 MiB end right where a piece the tool asks for ends, so that the end comes by itself in a
# read of its own.
READ_TO_CLOSE_ENDS = [
    ("1 MiB, then a close", MIB, "close"),
    ("2 MiB, then a close", 2 * MIB, "close"),
    ("1,000 bytes, then a reset", 1000, "reset"),
    ("777,777 bytes, then a reset", 777_777, "reset"),
]
RESET_REPORT = Report("Connection reset by peer [OSError]")


def headers(count, name=lambda i: b"X-%d" % i, value=b"v"):
    return b"".join(name(i) + b": " + value + b"\r\n" for i in range(count))


def redirect(location, extra=b""):
    return (b"HTTP/1.1 302 Found\r\nLocation: " + location + b"\r\nContent-Length: " +
            str(len(PAGE)).encode() + b"\r\n" + extra + b"\r\n" + PAGE)


OK = b"HTTP/1.1 200 OK\r\n"
READ_TO_CLOSE = b"HTTP/1.0 200 OK\r\n\r\n"
CHUNKED = OK + b"Transfer-Encoding: chunked\r\n\r\n"
FIRST_CHUNK = b"%x\r\n" % len(PAGE) + PAGE + b"\r\n"
# A header line of exactly the longest length a line may have, and one of 1,100,008 bytes.
LONGEST_LINE = b"X-Long: " + b"a" * (1_000_000 - 8)
TOO_LONG_LINE = b"X-Long: " + b"a" * 1_100_000

CASES = [
    # name, server, outcome, peak memory bound
    ("header line of 1,000,000 bytes", canned(response(PAGE, headers=LONGEST_LINE + b"\r\n")),
     Page(PAGE_LINES), PEAK_BYTES),
    # The line is cut after 1,000,001 bytes; the rest, a line without ":", is no header.
    ("header line over 1,000,000 bytes",
     canned(response(PAGE, headers=TOO_LONG_LINE + b"\r\n")),
     Report("invalid headers [ProtocolError]"), PEAK_BYTES),
    ("10,000 header names", canned(response(PAGE, headers=headers(9_999))),
     Page(PAGE_LINES), PEAK_BYTES),
    ("10,001 header names", canned(response(PAGE, headers=headers(10_000))),
     Report("too many headers [ProtocolError]"), PEAK_BYTES),
    ("one header name 1,000,000 times",
     canned(response(PAGE, headers=headers(1_000_000, name=lambda i: b"X-Same"))),
     Page(PAGE_LINES), PEAK_BYTES),
    ("chunk size 7fffffffffffffff, then the close",
     streamed(send(CHUNKED + FIRST_CHUNK + b"7fffffffffffffff\r\n" + b"x" * 100_000)),
     Report("Server terminated connection prematurely [ProtocolError]"), PEAK_BYTES),
    ("chunk size that overflows 64 bits",
     canned(CHUNKED + FIRST_CHUNK + b"ffffffffffffffff1\r\n" + PAGE + b"\r\n0\r\n\r\n"),
     Report("Invalid chunk size: ffffffffffffffff1 [ProtocolError]"), PEAK_BYTES),
    ("chunk size 2^63", canned(CHUNKED + FIRST_CHUNK + b"8000000000000000\r\n\r\n"),
     Report("Invalid chunk size: 8000000000000000 [ProtocolError]"), PEAK_BYTES),
    ("chunk size -1", canned(CHUNKED + FIRST_CHUNK + b"-1\r\n" + PAGE + b"\r\n0\r\n\r\n"),
     Report("Invalid chunk size: -1 [ProtocolError]"), PEAK_BYTES),
    ("Content-Length 10^18, then the close",
     streamed(send(OK + b"Content-Length: 1000000000000000000\r\n\r\n" + b"x" * 100_000)),
     Report("Received length doesn't match expected length. Wanted 1000000000000000000 got: "
            "100000 [ProtocolError]"), PEAK_BYTES),
    # A length below 1 reads nothing: the page is empty.
    ("Content-Length -5", canned(OK + b"Content-Length: -5\r\n\r\n" + PAGE),
     Page(b""), PEAK_BYTES),
    ("Content-Length beyond 64 bits",
     canned(OK + b"Content-Length: 99999999999999999999\r\n\r\n" + PAGE),
     Report("Parsed integer outside of valid range [ValueError]"), PEAK_BYTES),
    ("reset in the head", streamed(send(OK + b"Content-Le", "reset")),
     Report("Connection was closed before full request has been made [ProtocolError]"),
     PEAK_BYTES),
    ("reset before the body", streamed(send(OK + b"Content-Length: 100\r\n\r\n", "reset")),
     Report("Got disconnected while trying to read body. [ProtocolError]"), PEAK_BYTES),
    ("reset in a body", streamed(send(OK + b"Content-Length: 100\r\n\r\n0123456789", "reset")),
     Report("Received length doesn't match expected length. Wanted 100 got: 10 "
            "[ProtocolError]"), PEAK_BYTES),
    ("reset in a chunk", streamed(send(CHUNKED + b"64\r\n0123456789", "reset")),
     Report("Server terminated connection prematurely [ProtocolError]"), PEAK_BYTES),
    # Nothing frames such a body: a reset may have cut it anywhere, so it fails the run.
    ("reset in a body read to the close", streamed(send(b"HTTP/1.0 200 OK\r\n\r\n" + PAGE,
                                                        "reset")),
     Report("Connection reset by peer [OSError]"), PEAK_BYTES),
    # Five redirects are followed; the sixth answer is final, its body the page.
    ("redirect loop", canned(*[redirect(b"/loop")] * 6), Page(PAGE_LINES), PEAK_BYTES),
    ("redirect loop, a new connection per hop",
     canned(*[Reply(redirect(b"http://127.0.0.1:{port}/loop", b"Connection: close\r\n"),
                    close_after=True)] * 6),
     Page(PAGE_LINES), PEAK_BYTES),
    ("redirect to a refused port",
     canned(redirect(b"http://127.0.0.1:%d/" % free_port())),
     Report("Connection refused [OSError]"), PEAK_BYTES),
]

# A plain close is all that a plain connection can end such a body with; a reset cuts it.
CASES += [("read to the close, " + name,
           streamed(send(READ_TO_CLOSE + page_of(size), end)),
           Page(PAGE_LINES) if end == "close" else RESET_REPORT, PEAK_BYTES)
          for name, size, end in READ_TO_CLOSE_ENDS]


def last_chunk_after(data):
    """data as one chunk, then the last chunk."""
    return b"%x\r\n" % len(data) + data + b"\r\n0\r\n\r\n"


def deflate(data):
    return zlib.compress(data, 9)


def transfer_coded(codings, body, extra=b""):
    return OK + b"Transfer-Encoding: " + codings + b"\r\n" + extra + b"\r\n" + body


CASES += [
    # A size line needs a hexadecimal digit: without one it is no last chunk.
    ("chunk size line of an extension alone",
     canned(CHUNKED + FIRST_CHUNK + b";ext=1\r\n\r\n"),
     Report("Invalid chunk size: ;ext=1 [ProtocolError]"), PEAK_BYTES),
    ("chunk size line of spaces and an extension",
     canned(CHUNKED + FIRST_CHUNK + b" \t;x\r\n\r\n"),
     Report("Invalid chunk size:  \t;x [ProtocolError]"), PEAK_BYTES),
    # Chunked before other transfer codings: the body runs to the close, then every coding is
    # undone, the chunks last.
    ("chunked before gzip",
     streamed(send(transfer_coded(b"chunked, gzip", gzip(last_chunk_after(PAGE))))),
     Page(PAGE_LINES), PEAK_BYTES),
    ("deflate, chunked, gzip",
     streamed(send(transfer_coded(b"deflate, chunked, gzip",
                                  gzip(last_chunk_after(deflate(PAGE)))))),
     Page(PAGE_LINES), PEAK_BYTES),
    ("chunked before gzip, the chunks not compressed",
     streamed(send(transfer_coded(b"chunked, gzip", last_chunk_after(PAGE)))),
     Report("corrupt gzip body [ProtocolError]"), PEAK_BYTES),
    ("chunked before deflate, the chunks cut short",
     streamed(send(transfer_coded(b"chunked, deflate", deflate(FIRST_CHUNK)))),
     Report("Server terminated connection prematurely [ProtocolError]"), PEAK_BYTES),
    ("chunked before a coding the tool lacks",
     streamed(send(transfer_coded(b"chunked, br", last_chunk_after(PAGE)))),
     Report("unsupported transfer coding: br [ProtocolError]"), PEAK_BYTES),
    ("chunked twice", streamed(send(transfer_coded(b"chunked, chunked, gzip", b""))),
     Report("unsupported transfer coding: chunked [ProtocolError]"), PEAK_BYTES),
    # gzip as a transfer coding over gzip as the content's: both undone.
    ("gzip over gzip, in chunks",
     streamed(send(transfer_coded(b"gzip, chunked", last_chunk_after(gzip(gzip(PAGE))),
                                  b"Content-Encoding: gzip\r\n"))),
     Page(PAGE_LINES), PEAK_BYTES),
]

# Requests and connections the redirect loops take: six requests, on one connection unless the
# server closes each.
REQUESTS = {"redirect loop": (6, 1), "redirect loop, a new connection per hop": (6, 6)}


class Checks:
    def check(self, run, url, outcome, peak_bytes=PEAK_BYTES):
        if isinstance(outcome, Page):
            self.assertEqual(run.returncode, 0, run.stderr[-2000:])
            self.assertEqual(run.stderr, b"")
            expected = echo(url) + RECORD_LINE + outcome.lines
            if len(expected) > 10000:
                self.assertEqual(len(run.stdout), len(expected))
            self.assertEqual(run.stdout, expected)
        else:
            self.assertEqual(run.returncode, 1, run.stderr[-2000:])
            self.assertEqual(run.stdout, echo(url))
            last = run.stderr.decode(errors="replace").splitlines()[-1]
            self.assertEqual(last, "Error: unhandled exception: " + outcome.message)
        self.assertLess(run.cpu_seconds, CPU_SECONDS)
        if not SANITIZED:
            self.assertLess(run.peak_bytes, peak_bytes)


class HostileHttpServers(unittest.TestCase, Checks):
    def test_cases(self):
        for name, server, outcome, peak_bytes in CASES:
            with self.subTest(name):
                with server() as s:
                    url = b"http://127.0.0.1:%d/" % s.port
                    run = run_measured(url + b"\n")
                print(describe(name, run), file=sys.stderr)
                self.check(run, url, outcome, peak_bytes)
                if name in REQUESTS:
                    self.assertEqual((len(s.requests), s.connections), REQUESTS[name])


# OpenSSL's report of a TLS end without close notify.
UNEXPECTED_EOF = Report("error:0A000126:SSL routines::unexpected eof while reading [SslError]")


class TlsWithoutCloseNotify(unittest.TestCase, Checks):
    """A TLS server that ends each connection by closing it, with no close notify first, or by
    a reset."""

    @classmethod
    def setUpClass(cls):
        problem = trust_problem()
        if problem:
            raise unittest.SkipTest(problem)
        cls.folder = tempfile.mkdtemp(prefix="scraper-hostile-tls-")
        cls.pki = TestPki(cls.folder)
        cls.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        cls.context.load_cert_chain(*cls.pki.good)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def fetch(self, serve):
        with StreamServer(serve, tls=self.context) as server:
            url = b"https://127.0.0.1:%d/" % server.port
            run = run_measured(url + b"\n", in_namespace(trusting(self.pki.ca)))
        return url, run

    def test_cases(self):
        if ssl.OPENSSL_VERSION_INFO < (3,):
            self.skipTest("the reports below are those of OpenSSL 3")
        # Where the framing decides, OpenSSL 3's first read after the bare close gives 0, which
        # ends the stream like a close notify would; a later read fails without any error
        # number.
        no_error_number = Report("Additional info: No valid socket error code available "
                                 "[OSError]")
        cases = [
            ("after a body framed by its length", send(response(PAGE)), Page(PAGE_LINES)),
            ("in the head", send(OK + b"Content-Le"),
             Report("Connection was closed before full request has been made "
                    "[ProtocolError]")),
            # Nothing frames such a body, so an end without close notify may have cut it.
            ("at the end of a body read to the close", send(READ_TO_CLOSE + PAGE),
             UNEXPECTED_EOF),
            ("in a chunk", send(CHUNKED + b"64\r\n0123456789"), no_error_number),
        ]
        for name, serve, outcome in cases:
            with self.subTest(name):
                url, run = self.fetch(serve)
                print(describe("TLS close without close notify " + name, run), file=sys.stderr)
                self.check(run, url, outcome)

    def test_body_read_to_the_close(self):
        if ssl.OPENSSL_VERSION_INFO < (3,):
            self.skipTest("the reports below are those of OpenSSL 3")
        for name, size, end in READ_TO_CLOSE_ENDS:
            with self.subTest(name):
                url, run = self.fetch(send(READ_TO_CLOSE + page_of(size), end))
                print(describe("TLS read to the close, " + name, run), file=sys.stderr)
                self.check(run, url, UNEXPECTED_EOF if end == "close" else RESET_REPORT)

    def test_close_notify_ends_a_body_read_to_the_close(self):
        for size in (len(PAGE), MIB, 2 * MIB):
            with self.subTest(size):
                def serve(conn, number):
                    conn.sendall(READ_TO_CLOSE + page_of(size))
                    conn.unwrap()
                url, run = self.fetch(serve)
                self.check(run, url, Page(PAGE_LINES))


class DecodingBudget(unittest.TestCase, Checks):
    """Compression bombs whose coding is split between the transfer and the content codings,
    each stage within 64 times its own input: one budget for the whole response stops them at
    64 MiB decoded, quickly and in small memory."""

    def test_bombs_over_the_transfer_and_the_content_codings(self):
        # 16 MiB of gzip for 1 GiB, and 64 MiB for 4 GiB, each compressed again as a transfer
        # coding to about a thousandth of that.
        for name, units in [("1 GiB", (1 << 22) - 8), ("4 GiB", (1 << 24) - 8)]:
            with self.subTest(name):
                wire = gzip(gzip_bomb(units))
                reply = transfer_coded(b"gzip, chunked", last_chunk_after(wire),
                                       b"Content-Encoding: gzip\r\n")
                with StreamServer(send(reply)) as server:
                    url = b"http://127.0.0.1:%d/" % server.port
                    run = run_measured(url + b"\n")
                print(describe("%s bomb in %d bytes" % (name, len(reply)), run),
                      file=sys.stderr)
                self.check(run, url, Report("decoded body too large [ProtocolError]"))


HEAD_LIMIT = 64 * MIB


def head_of(size, line=b"a:\r\n"):
    """A 200 head framing PAGE whose lines, the blank line included, take exactly size bytes:
    line repeated, and one longer line for the rest."""
    start = OK + b"Content-Length: %d\r\n" % len(PAGE)
    count, rest = divmod(size - len(start) - 2, len(line))
    last = b""
    if rest:
        count -= 1
        last = b"a:" + b"x" * (rest + len(line) - 4) + b"\r\n"
    return start + line * count + last + b"\r\n"


class LargeHeads(unittest.TestCase, Checks):
    """Heads near the 64 MiB limit, made of empty values: the most values per byte received.
    Each must cost at most about twice its bytes."""

    @unittest.skipIf(SANITIZED, "sixteen million header lines take too long under the "
                                "sanitizers")
    def test_head_size_limit(self):
        cases = [
            ("head of 64 MiB of empty values", HEAD_LIMIT, Page(PAGE_LINES)),
            ("head one byte over 64 MiB", HEAD_LIMIT + 1,
             Report("too many headers [ProtocolError]")),
        ]
        for name, size, outcome in cases:
            with self.subTest(name):
                with StreamServer(send(head_of(size) + PAGE)) as server:
                    url = b"http://127.0.0.1:%d/" % server.port
                    run = run_measured(url + b"\n")
                print(describe(name, run) + " (%.2f x the head)" % (run.peak_bytes / size),
                      file=sys.stderr)
                self.check(run, url, outcome, peak_bytes=2 * size)


GIB = 1 << 30


def available_memory():
    """The memory the kernel could give without swapping, in bytes (0 when unknown)."""
    try:
        with open("/proc/meminfo") as info:
            for line in info:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


class GigabyteBody(unittest.TestCase, Checks):
    @unittest.skipIf(SANITIZED, "a gigabyte body takes too long and too much memory under the "
                                "sanitizers")
    @unittest.skipIf(available_memory() < 3 * GIB, "needs 3 GiB of free memory")
    def test_peak_memory_within_twice_the_body(self):
        # One big text inside a paragraph after the link: the tree holds it once, the page text
        # once; nothing else may add another copy.
        head = b"<body><div><a href=\"/x\">one</a></div><p>"
        tail = b"</p></body>"
        size = GIB

        def serve(conn, number):
            conn.sendall(OK + b"Content-Length: %d\r\n\r\n" % size)
            for piece in pieces(head, b"0123456789abcdef", size - len(head) - len(tail), tail):
                conn.sendall(piece)

        with StreamServer(serve, deadline=240) as server:
            url = b"http://127.0.0.1:%d/" % server.port
            run = run_measured(url + b"\n", timeout=240)
        print(describe("1 GiB body", run, size), file=sys.stderr)
        self.check(run, url, Page(PAGE_LINES), peak_bytes=2 * size + 128 * MIB)


if __name__ == "__main__":
    unittest.main()
