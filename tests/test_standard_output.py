# SPDX-License-Identifier: Apache-2.0
"""Standard output of the built tool that cannot take what it prints: a write that fails ends
the run with an IOError report; a reader that goes away ends the printing quietly; a closed
standard output loses the lines without changing the outcome.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e import TOOL  # noqa: E402
from hostile_support import MIB, SANITIZED, pieces  # noqa: E402
from loopback_servers import ScriptedServer, StreamServer, response  # noqa: E402

SMALL_PAGE = b'<body><div><a href="x">one</a><a>two</a></div></body>'


def run_with_stdout(stdin_bytes, stdout, timeout=120):
    """Runs the tool with stdout as its standard output (a descriptor, or None for a closed
    one); returns (status, stderr)."""
    with tempfile.TemporaryFile() as err:
        def close_stdout():
            os.close(1)
        result = subprocess.run([TOOL], input=stdin_bytes, stdout=stdout, stderr=err,
                                timeout=timeout,
                                preexec_fn=close_stdout if stdout is None else None)
        err.seek(0)
        return result.returncode, err.read()


class FailedWrites(unittest.TestCase):
    def test_full_device_ends_the_run_with_an_io_error(self):
        with open("/dev/full", "wb") as full:
            status, err = run_with_stdout(b"http://127.0.0.1:1/\n", full)
        self.assertEqual(status, 1)
        lines = err.decode().splitlines()
        self.assertEqual(lines[-1],
                         "Error: unhandled exception: errno: 28 `No space left on device` "
                         "[IOError]")
        self.assertRegex(lines[0], r"^main\.cpp\(\d+\) +main$")
        self.assertRegex(lines[-2], r"^console\.cpp\(\d+\) +echoBinSafe$")

    def test_closed_standard_output_loses_the_lines_only(self):
        with ScriptedServer([response(SMALL_PAGE)] * 2) as server:
            url = b"http://127.0.0.1:%d/\n" % server.port
            with open("/dev/null", "rb") as read_only:
                cases = [("closed", None), ("open for reading only", read_only)]
                for name, stdout in cases:
                    with self.subTest(name):
                        status, err = run_with_stdout(url, stdout)
                        self.assertEqual((status, err), (0, b""))


    def test_closed_standard_output_is_not_taken_by_the_connection(self):
        # Without standard output the lowest free descriptor is 1: a connection that took it
        # would carry the printed lines to the server.
        received = []

        def serve(conn, number):
            conn.sendall(response(SMALL_PAGE))
            conn.settimeout(5)
            data = b""
            try:
                while chunk := conn.recv(65536):
                    data += chunk
            except OSError:
                pass
            received.append(data)

        with StreamServer(serve) as server:
            status, err = run_with_stdout(b"http://127.0.0.1:%d/\n" % server.port, None)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(received, [b""])


OPENING = (b'(name: "", html_tag: "a", html_context_tag: "div", contains_string: "", '
           b'attrs: "href")')


class WriteBoundaries(unittest.TestCase):
    def test_every_printed_item_is_one_write(self):
        # Standard output is a packet socket: each write arrives as a message of its own. The
        # links print far more than one run of prepared lines; one element spans several lines
        # and one is longer than the whole room for prepared lines.
        links = [b'<a href="x">link %d</a>' % i for i in range(3000)]
        long_text = b"z" * 40000
        page = (b"<body><div>" + b"".join(links[:1500]) +
                b'<a href="y"><p>para</p><p>two</p></a>' + b"<a>" + long_text + b"</a>" +
                b"".join(links[1500:]) + b"</div></body>")

        def printed(some_links):
            return [item for link in some_links for item in (link + b"\n", b"found key\n")]

        tool_end, test_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        tool_end.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
        messages = []

        def read_all():
            while message := test_end.recv(1 << 20):
                messages.append(message)

        reader = threading.Thread(target=read_all)
        reader.start()
        try:
            with ScriptedServer([response(page)]) as server:
                url = b"http://127.0.0.1:%d/" % server.port
                status, err = run_with_stdout(url + b"\n", tool_end.fileno())
        finally:
            tool_end.close()  # the reader sees the end once the tool's copy is gone too
            reader.join(timeout=60)
            test_end.close()
        self.assertEqual((status, err), (0, b""))
        expected = ([b"URL:\n", b"given url is: " + url + b"\n", OPENING + b"\n"] +
                    printed(links[:1500]) +
                    [b'<a href="y">\n  <p>para</p>\n  <p>two</p>\n</a>\n', b"found key\n",
                     b"<a>" + long_text + b"</a>\n"] + printed(links[1500:]))
        self.assertEqual(len(messages), len(expected))
        self.assertEqual(messages, expected)


# The reader leaves after three lines. Many links follow, far more than a pipe holds, and last
# comes one whose text form cannot be built within the address-space limit: a tool that went on
# printing into the closed pipe would reach it and fail.
LIMIT = 200 * MIB
LINKS = 20000


@unittest.skipIf(SANITIZED, "the sanitizers reserve more address space than the limit allows")
@unittest.skipIf(shutil.which("prlimit") is None, "needs the prlimit command")
class ReaderGoesAway(unittest.TestCase):
    def test_printing_stops_quietly_once_the_reader_has_gone(self):
        head = b"<body><div>" + b'<a href="x">link</a>' * LINKS + b'<a href="x">'
        tail = b"</a></div></body>"
        size = 40 * MIB  # 40 MB of quotes: each prints as "&quot;"
        total = len(head) + size + len(tail)

        def serve(conn, number):
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % total)
            for piece in pieces(head, b'"', size, tail):
                conn.sendall(piece)

        with StreamServer(serve) as server, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(["prlimit", "--as=%d" % LIMIT, TOOL], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=err)
            try:
                proc.stdin.write(b"http://127.0.0.1:%d/\n" % server.port)
                proc.stdin.close()
                first = [proc.stdout.readline() for _ in range(3)]
                proc.stdout.close()
                status = proc.wait(timeout=120)
            finally:
                proc.kill()
                proc.wait()
            err.seek(0)
            self.assertEqual((status, err.read()), (0, b""))
        self.assertEqual(first[0], b"URL:\n")
        self.assertTrue(first[2].startswith(b"(name: "), first)


if __name__ == "__main__":
    unittest.main()
