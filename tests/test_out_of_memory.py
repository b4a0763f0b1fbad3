# SPDX-License-Identifier: Apache-2.0
"""The built tool under an address-space limit (prlimit --as): a page too big for it ends the run
with the failure report "out of memory [OutOfMemDefect]" and status 1, whether the allocation
that fails is the fetch's or the parse's; never with a crash. The report lists the calls that
were in progress where memory ran out. A text form larger than the limit is printed as it is
made, and the run ends well.
"""
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e import TOOL  # noqa: E402
from hostile_support import (MIB, RECORD_LINE, SANITIZED, describe, echo, pieces,  # noqa: E402
                             run_measured)
from loopback_servers import StreamServer  # noqa: E402

# Far above what the tool needs to start and to handle a small page, far below what the pages
# below need.
LIMIT = 200 * MIB
OUT_OF_MEMORY = "Error: unhandled exception: out of memory [OutOfMemDefect]"

CASES = [
    # name, page (head, filler, filler bytes, tail), what is printed before the report, a
    # procedure that the report lists below the main flow's
    # The body buffer cannot grow to 400 MB.
    ("in the fetch", (b"<body><div><a href=\"x\">", b"q", 400 * MIB, b"</a></div>"), b"",
     "getContent"),
    # 48 MB of bare tags: sixteen million elements nested in one another, far beyond the limit.
    ("in the parse", (b"<body><div>", b"<i>", 48 * MIB, b"</div></body>"), b"", "parseHtml"),
]
# 40 MB of quotes fit as page and tree; printed, each becomes "&quot;": a form of 240 MiB.
QUOTES = 40 * MIB
QUOTES_PAGE = (b"<body><div><a href=\"x\">", b'"', QUOTES, b"</a></div>")
ENTRY_LINE = re.compile(r"\S+ +(\S+)")


@unittest.skipIf(SANITIZED, "the sanitizers reserve more address space than the limit allows")
@unittest.skipIf(shutil.which("prlimit") is None, "needs the prlimit command")
class OutOfMemory(unittest.TestCase):
    def fetch_limited(self, head, filler, size, tail):
        total = len(head) + size + len(tail)

        def serve(conn, number):
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % total)
            for piece in pieces(head, filler, size, tail):
                conn.sendall(piece)

        with StreamServer(serve) as server:
            url = b"http://127.0.0.1:%d/" % server.port
            run = run_measured(url + b"\n", ["prlimit", "--as=%d" % LIMIT, TOOL], timeout=120)
        return url, run

    def test_small_page_fits(self):
        url, run = self.fetch_limited(b"<body><div>", b"", 0, b'<a href="x">y</a></div></body>')
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, echo(url) + RECORD_LINE + b'<a href="x">y</a>\nfound key\n')

    def test_page_too_big(self):
        for name, (head, filler, size, tail), printed, inner in CASES:
            with self.subTest(name):
                url, run = self.fetch_limited(head, filler, size, tail)
                print(describe("out of memory " + name, run), file=sys.stderr)
                self.assertEqual(run.returncode, 1, run.stderr[-2000:])
                self.assertEqual(run.stdout, echo(url) + printed)
                lines = run.stderr.decode(errors="replace").splitlines()
                self.assertEqual(lines[-1], OUT_OF_MEMORY)
                calls = [ENTRY_LINE.fullmatch(line) for line in lines[:-1]]
                self.assertTrue(all(calls), lines)
                calls = [call.group(1) for call in calls]
                self.assertEqual(calls[:2], ["main", "fetchAndScrape"])
                self.assertIn(inner, calls[2:])

    def test_form_larger_than_the_limit_is_printed(self):
        url, run = self.fetch_limited(*QUOTES_PAGE)
        print(describe("form of 240 MiB under the limit", run), file=sys.stderr)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        head = echo(url) + RECORD_LINE + b'<a href="x">'
        tail = b"</a>\nfound key\n"
        quote = b"&quot;"
        # Head and tail in place, and between them as many bytes as the quotes take, all quotes.
        self.assertEqual(len(run.stdout), len(head) + len(quote) * QUOTES + len(tail))
        self.assertTrue(run.stdout.startswith(head) and run.stdout.endswith(tail))
        self.assertEqual(run.stdout.count(quote), QUOTES)


if __name__ == "__main__":
    unittest.main()
