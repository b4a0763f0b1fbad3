# SPDX-License-Identifier: Apache-2.0
"""Bytes a server controls reach the failure report's message line: there the control bytes
show as \\xNN, so a hostile server cannot send escape sequences to the user's terminal. A tab
stays. Standard output is not touched.
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostile_support import RECORD_LINE, echo, run_measured  # noqa: E402
from loopback_servers import StreamServer, response  # noqa: E402

CASES = [
    # name, what the server answers, the report's last line after "Error: unhandled exception: "
    ("status text", b"HTTP/1.1 404 \x1b[31mNot\x00Found\x7f\tX\r\n\r\n",
     r"404 \x1B[31mNot\x00Found\x7F" "\tX [HttpRequestError]"),
    ("status line", b"\x1b]0;owned\x07 HTTP/1.1 200 OK\r\n\r\n",
     r"invalid http version, `\x1B]0;owned\x07 HTTP/1.1 200 OK` [ProtocolError]"),
    ("chunk-size line", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"1\x1b[2J\x08\x01\x1f\r\n",
     r"Invalid chunk size: 1\x1B[2J\x08\x01\x1F [ProtocolError]"),
]


class ControlBytesInReports(unittest.TestCase):
    def test_message_line_shows_control_bytes_escaped(self):
        for name, answer, expected in CASES:
            with self.subTest(name):
                def serve(conn, number):
                    conn.sendall(answer)

                with StreamServer(serve) as server:
                    url = b"http://127.0.0.1:%d/" % server.port
                    run = run_measured(url + b"\n", timeout=60)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, echo(url))
                lines = run.stderr.split(b"\n")
                self.assertEqual(lines[-1], b"")
                self.assertEqual(lines[-2].decode(),
                                 "Error: unhandled exception: " + expected)
                report = b"\n".join(lines[:-2])
                for byte in range(0x20):
                    if byte not in (0x09, 0x0A):
                        self.assertNotIn(bytes([byte]), report)
                self.assertNotIn(b"\x7f", report)

    def test_page_bytes_on_standard_output_stay_raw(self):
        link = b'<a href="x">\x1b[31mred\x7f\x01</a>'

        def serve(conn, number):
            conn.sendall(response(b"<body><div>" + link + b"</div></body>"))

        with StreamServer(serve) as server:
            url = b"http://127.0.0.1:%d/" % server.port
            run = run_measured(url + b"\n", timeout=60)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertEqual(run.stdout, echo(url) + RECORD_LINE + link + b"\nfound key\n")


if __name__ == "__main__":
    unittest.main()
