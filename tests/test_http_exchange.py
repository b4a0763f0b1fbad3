# SPDX-License-Identifier: Apache-2.0
"""The built tool fetching pages over plain HTTP from scripted servers on loopback."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e import run_tool  # noqa: E402
from loopback_servers import Reply, ScriptedServer, has_ipv6_loopback, response  # noqa: E402

VERSION_LINE_PREFIX = b"user-agent: scraper/"
TWO_LINK_PAGE = b'<body><div><a href="/x">one</a><a name="n">two</a></div></body>'
TWO_LINK_LINES = [b'<a href="/x">one</a>', b"found key", b'<a name="n">two</a>']


def expected_request(target, host):
    return (b"GET " + target + b" HTTP/1.1\r\nHost: " + host +
            b"\r\nConnection: Keep-Alive\r\n")


class Fetch(unittest.TestCase):
    def fetch(self, replies, url_template, host="127.0.0.1"):
        """Runs the tool on the URL (with "{port}" filled in); gives the result and requests."""
        with ScriptedServer(replies, host) as server:
            url = url_template.replace(b"{port}", str(server.port).encode())
            result = run_tool(url + b"\n")
        return result, server, url

    def assert_request(self, request, target, host):
        head = expected_request(target, host)
        self.assertTrue(request.startswith(head), request)
        rest = request[len(head):]
        # The product token is ours: name and version, then the end of the head.
        self.assertTrue(rest.startswith(VERSION_LINE_PREFIX), request)
        self.assertTrue(rest.endswith(b"\r\n\r\n"), request)
        self.assertEqual(rest.count(b"\r\n"), 2, request)

    def test_page_with_two_links(self):
        result, server, url = self.fetch([response(TWO_LINK_PAGE)], b"http://127.0.0.1:{port}/")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.split(b"\n")
        self.assertEqual(lines[0], b"URL:")
        self.assertEqual(lines[1], b"given url is: " + url)
        self.assertTrue(lines[2].startswith(b"(name: "), lines[2])
        self.assertEqual(lines[3:], TWO_LINK_LINES + [b""])
        self.assertEqual(result.stderr, b"")
        self.assertEqual(len(server.requests), 1)
        self.assert_request(server.requests[0][1], b"/",
                            b"127.0.0.1:" + str(server.port).encode())

    def test_framings_give_the_same_page(self):
        page = TWO_LINK_PAGE
        chunked = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n" +
                   b"%x\r\n" % 10 + page[:10] + b"\r\n" +
                   b"%X;x=y\r\n" % (len(page) - 10) + page[10:] + b"\r\n0\r\n\r\n")
        cases = [
            ("chunked, any case", [chunked]),
            ("to the close, HTTP/1.0", [Reply(b"HTTP/1.0 200 OK\r\n\r\n" + page, True)]),
            ("to the close, Connection: Close",
             [Reply(b"HTTP/1.1 200 OK\r\nConnection: Close\r\n\r\n" + page, True)]),
            ("redirect on the same connection",
             [b"HTTP/1.1 302 Found\r\nLocation: next.html\r\nContent-Length: 0\r\n\r\n",
              response(page)]),
        ]
        for name, replies in cases:
            with self.subTest(name):
                result, server, _ = self.fetch(replies, b"http://127.0.0.1:{port}/dir/page")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.split(b"\n")[3:], TWO_LINK_LINES + [b""])
                self.assertEqual([c for c, _ in server.requests], [0] * len(replies))

    def test_redirect_request_names_the_new_path(self):
        replies = [b"HTTP/1.1 301 Moved\r\nLocation: next.html\r\nContent-Length: 0\r\n\r\n",
                   response(b"<div></div>")]
        result, server, _ = self.fetch(replies, b"http://127.0.0.1:{port}/dir/page")
        self.assertEqual(result.returncode, 0, result.stderr)
        host = b"127.0.0.1:" + str(server.port).encode()
        self.assert_request(server.requests[0][1], b"/dir/page", host)
        self.assert_request(server.requests[1][1], b"/dir/next.html", host)

    def test_interim_head_is_not_part_of_the_page(self):
        page_head = (b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n"
                     b"X-Note: <div><a href=\"/header\">no</a></div>\r\n\r\n" % len(TWO_LINK_PAGE))
        cases = [
            ("early hints", [Reply(b"HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" +
                                   page_head + TWO_LINK_PAGE, True)]),
            ("continue and processing, then a redirect",
             [b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
              b"HTTP/1.1 302 Found\r\nLocation: ../next\r\nContent-Length: 0\r\n\r\n",
              Reply(b"HTTP/1.1 103 Early Hints\r\n\r\n" + page_head + TWO_LINK_PAGE, True)]),
        ]
        for name, replies in cases:
            with self.subTest(name):
                result, server, _ = self.fetch(replies, b"http://127.0.0.1:{port}/dir/page")
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout.split(b"\n")[3:], TWO_LINK_LINES + [b""])
                host = b"127.0.0.1:" + str(server.port).encode()
                self.assertEqual(len(server.requests), len(replies))
                if len(replies) == 2:
                    self.assert_request(server.requests[1][1], b"/next", host)

    def test_request_bytes(self):
        cases = [
            ("path and query", b"http://127.0.0.1:{port}/p?q", b"/p?q", b"127.0.0.1:{port}"),
            ("no path", b"http://127.0.0.1:{port}", b"/", b"127.0.0.1:{port}"),
            ("fragment stays", b"http://127.0.0.1:{port}/p#sec", b"/p", b"127.0.0.1:{port}"),
            ("no user info", b"http://u:secret@127.0.0.1:{port}/", b"/", b"127.0.0.1:{port}"),
            ("port as typed", b"http://127.0.0.1:0{port}/", b"/", b"127.0.0.1:0{port}"),
            ("upper-case scheme is plain", b"HTTP://127.0.0.1:{port}/", b"/",
             b"127.0.0.1:{port}"),
            ("ftp is plain http", b"ftp://127.0.0.1:{port}/f", b"/f", b"127.0.0.1:{port}"),
        ]
        for name, url, target, host in cases:
            with self.subTest(name):
                result, server, _ = self.fetch([response(b"<p>x</p>")], url)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(server.requests), 1)
                port = str(server.port).encode()
                self.assert_request(server.requests[0][1], target,
                                    host.replace(b"{port}", port))

    def test_spaces_and_controls_are_encoded_in_the_request_line_only(self):
        # The spaces and tabs around the typed URL are not part of it; the echo keeps them.
        url_template = b" \thttp://127.0.0.1:{port}/index.html\tx?a b\x00 \t "
        result, server, url = self.fetch([response(b"<p>x</p>")], url_template)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(b"\n")[1], b"given url is: " + url)
        self.assert_request(server.requests[0][1], b"/index.html%09x?a%20b%00",
                            b"127.0.0.1:" + str(server.port).encode())

    def test_framing_the_real_web_sends(self):
        page = TWO_LINK_PAGE
        head = b"HTTP/1.1 200 OK\r\n"
        chunked = b"%x\r\n" % len(page) + page + b"\r\n0\r\n"
        moved = b"HTTP/1.1 301 Moved\r\nLocation: /next\r\n"
        cases = [
            # (name, replies, connection of each request)
            ("length-less keep-alive page", [Reply(head + b"Connection: keep-alive\r\n\r\n" + page,
                                                   True)], [0]),
            ("trailers after a chunked redirect",
             [moved + b"Transfer-Encoding: chunked\r\n\r\n0\r\nX-Checksum: abc\r\n\r\n",
              head + b"Transfer-Encoding: chunked\r\n\r\n" + chunked + b"X-Checksum: abc\r\n\r\n"],
             [0, 0]),
            ("close among the Connection tokens",
             [moved + b"Connection: Upgrade, close\r\nContent-Length: 0\r\n\r\n", response(page)],
             [0, 1]),
            ("bytes past the length", [moved + b"Content-Length: 0\r\n\r\nmoved", response(page)],
             [0, 1]),
            ("folded header and a list of lengths",
             [head + b"X-Long: part one\r\n part two\r\nContent-Length: %d, %d\r\n\r\n"
              % (len(page), len(page)) + page], [0]),
            ("later minor version", [b"HTTP/1.2 200 OK\r\nContent-Length: %d\r\n\r\n" % len(page)
                                     + page], [0]),
            ("not modified with a length, then the page",
             [b"HTTP/1.1 304 Not Modified\r\nContent-Length: 1234\r\n\r\n"], [0]),
        ]
        for name, replies, connections in cases:
            with self.subTest(name):
                result, server, _ = self.fetch(replies, b"http://127.0.0.1:{port}/dir/page")
                self.assertEqual((result.returncode, result.stderr.decode()), (0, ""))
                lines = result.stdout.split(b"\n")[3:]
                if name.startswith("not modified"):
                    self.assertEqual(lines, [b""])
                else:
                    self.assertEqual(lines, TWO_LINK_LINES + [b""])
                self.assertEqual([c for c, _ in server.requests], connections)

    def test_connections_that_end_after_a_response(self):
        page = TWO_LINK_PAGE
        moved = b"HTTP/1.0 301 Moved Permanently\r\nLocation: /dir/\r\nContent-Length: 0\r\n"
        cases = [
            # As a simple file server answers a folder without its slash: it closes unasked.
            ("HTTP/1.0 redirect, then close", [Reply(moved + b"\r\n", True), response(page)],
             [0, 1]),
            # The server would answer on the old connection, but an HTTP/1.0 one is not reused.
            ("HTTP/1.0 redirect, left open", [moved + b"\r\n", response(page)], [0, 1]),
            ("HTTP/1.0 keep-alive", [moved + b"Connection: Keep-Alive\r\n\r\n",
                                     response(page)], [0, 0]),
            # An HTTP/1.1 connection kept open that the server drops before answering.
            ("kept connection dropped",
             [Reply(b"HTTP/1.1 301 Moved\r\nLocation: /dir/\r\nContent-Length: 0\r\n\r\n",
                    True), response(page)], [0, 1]),
        ]
        for name, replies, connections in cases:
            with self.subTest(name):
                result, server, _ = self.fetch(replies, b"http://127.0.0.1:{port}/dir")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.split(b"\n")[3:], TWO_LINK_LINES + [b""])
                self.assertEqual([c for c, _ in server.requests], connections)
                self.assert_request(server.requests[-1][1], b"/dir/",
                                    b"127.0.0.1:" + str(server.port).encode())

    @unittest.skipUnless(has_ipv6_loopback(), "no IPv6 loopback")
    def test_ipv6_literal_keeps_its_brackets_in_host(self):
        result, server, _ = self.fetch([response(b"<p>x</p>")], b"http://[::1]:{port}/x",
                                       host="::1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_request(server.requests[0][1], b"/x",
                            b"[::1]:" + str(server.port).encode())


class Failures(unittest.TestCase):
    def run_failing(self, replies, path=b"/"):
        with ScriptedServer(replies) as server:
            url = b"http://127.0.0.1:" + str(server.port).encode() + path
            result = run_tool(url + b"\n")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"URL:\ngiven url is: " + url + b"\n")
        return result.stderr.decode(errors="replace").splitlines()

    def test_not_found(self):
        lines = self.run_failing([response(b"<div><a href='/'>x</a></div>", b"404 Not Found")])
        self.assertEqual(lines[-1], "Error: unhandled exception: 404 Not Found [HttpRequestError]")
        self.assertRegex(lines[0], r"^main\.cpp\(\d+\) +main$")
        self.assertTrue(any(" getContent" in line for line in lines), lines)

    def test_failure_reports(self):
        cases = [
            ("server error", [response(b"", b"503 Service Unavailable")],
             "503 Service Unavailable [HttpRequestError]"),
            ("not http", [b"SSH-2.0-x\r\n\r\n"],
             "invalid http version, `SSH-2.0-x` [ProtocolError]"),
            ("redirect without location",
             [b"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"],
             "location header expected [ProtocolError]"),
            ("location with a second colon",
             [b"HTTP/1.1 302 Found\r\nLocation: //127.0.0.1:1:2/\r\nContent-Length: 0\r\n\r\n"],
             "invalid port: 1:2 [ValueError]"),
            ("cut body", [Reply(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", True)],
             "Received length doesn't match expected length. Wanted 10 got: 3 [ProtocolError]"),
            ("huge length",
             [Reply(b"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\nabc", True)],
             "Received length doesn't match expected length. Wanted 1000000000000000000 got: 3"
             " [ProtocolError]"),
            ("huge chunk",
             [Reply(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                    b"de0b6b3a7640000\r\nabc", True)],
             "Server terminated connection prematurely [ProtocolError]"),
        ]
        for name, replies, last in cases:
            with self.subTest(name):
                lines = self.run_failing(replies)
                self.assertEqual(lines[-1], "Error: unhandled exception: " + last)

    def test_url_failures_before_any_connection(self):
        cases = [
            (b"", "No uri scheme supplied. [ValueError]"),
            (b"example.com/page", "No uri scheme supplied. [ValueError]"),
            (b"http://127.0.0.1:abc/", "invalid integer: abc [ValueError]"),
            (b"http://127.0.0.1:99999/", "port out of range: 99999 [ValueError]"),
            (b"http://127.0.0.1:-80/", "port out of range: -80 [ValueError]"),
            (b"http://127.0.0.1:28:080/", "invalid port: 28:080 [ValueError]"),
            (b"http://::1:28080/", "invalid port: :1:28080 [ValueError]"),
            (b"http://127.0.0.1\x00:1/", "invalid byte in host name: 0x00 [ValueError]"),
            (b"http://127.0.0.1 /", "invalid byte in host name: 0x20 [ValueError]"),
        ]
        for url, last in cases:
            with self.subTest(url=url):
                result = run_tool(url + b"\n")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode().splitlines()[-1],
                                 "Error: unhandled exception: " + last)


if __name__ == "__main__":
    unittest.main()
