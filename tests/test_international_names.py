# SPDX-License-Identifier: Apache-2.0
"""International host names and raw bytes in request targets, as the built tool sends them.

A host name with bytes from 0x80 up, typed or in a Location, goes out as its A-labels: the
resolver, SNI, the certificate check and the Host line all see "xn--bcher-kva.example" for
"bücher.example", while the echo line shows the URL as typed. Bytes from 0x80 up in path and
query go percent-encoded. The names resolve through a private hosts file bound over /etc/hosts
(and, for HTTPS, a test CA over the system bundle) in a private mount namespace; those tests skip
where that is not possible. libidn2 is hidden the same way, under /dev/null.
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from certificates import TestPki  # noqa: E402
from e2e import run_tool  # noqa: E402
from loopback_servers import ScriptedServer, TlsServer, response  # noqa: E402
from mount_namespace import (bind, namespace_problem, run_in_namespace, trust_problem,  # noqa: E402
                             trusting)
from test_startup_missing_openssl import library_files  # noqa: E402

PAGE = b'<body><div><a href="/x">one</a><a name="n">two</a></div></body>'
PAGE_LINES = [b'<a href="/x">one</a>', b"found key", b'<a name="n">two</a>']
HOSTS = "/etc/hosts"
U_LABEL = "bücher.example".encode()
A_LABEL = b"xn--bcher-kva.example"
USER_AGENT_PREFIX = b"user-agent: scraper/"


def assert_request(test, request, target, host):
    """The request is exactly this GET of target with this Host line and our user agent."""
    head = b"GET " + target + b" HTTP/1.1\r\nHost: " + host + b"\r\nConnection: Keep-Alive\r\n"
    test.assertTrue(request.startswith(head + USER_AGENT_PREFIX), request)
    test.assertTrue(request.endswith(b"\r\n\r\n"), request)
    test.assertEqual(request.count(b"\r\n"), 5, request)


def last_report_line(result):
    return result.stderr.decode(errors="replace").splitlines()[-1]


class RawBytesInTargets(unittest.TestCase):
    """Needs no namespace: the host is an address."""

    def test_raw_bytes_are_encoded_and_the_echo_stays_as_typed(self):
        location = "/naïve?q=é%41".encode() + b"\xff"
        with ScriptedServer([response(b"", b"302 Found", b"Location: " + location + b"\r\n"),
                             response(PAGE)]) as server:
            url = b"http://127.0.0.1:%d/" % server.port + "café?q=ü#ß".encode()
            result = run_tool(url + b"\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.split(b"\n")
        self.assertEqual(lines[:2], [b"URL:", b"given url is: " + url])
        self.assertEqual(len(server.requests), 2)
        host = b"127.0.0.1:%d" % server.port
        assert_request(self, server.requests[0][1], b"/caf%C3%A9?q=%C3%BC", host)
        assert_request(self, server.requests[1][1], b"/na%C3%AFve?q=%C3%A9%41%FF", host)

    def test_bracketed_user_part_leaves_the_host_as_it_is(self):
        with ScriptedServer([response(PAGE)]) as server:
            url = b"http://[::1]@127.0.0.1:%d/p" % server.port
            result = run_tool(url + b"\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        assert_request(self, server.requests[0][1], b"/p", b"127.0.0.1:%d" % server.port)


class InternationalNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problem = namespace_problem([bind("/dev/null", HOSTS)])
        if problem:
            raise unittest.SkipTest(problem)
        cls.folder = tempfile.mkdtemp(prefix="scraper-idn-")
        cls.hosts = os.path.join(cls.folder, "hosts")
        with open(cls.hosts, "wb") as f:
            f.write(b"127.0.0.1 localhost " + A_LABEL + b"\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def run_tool(self, url, *mounts):
        return run_in_namespace([bind(self.hosts, HOSTS), *mounts], url + b"\n")

    def test_typed_name_is_resolved_and_sent_as_its_a_labels(self):
        with ScriptedServer([response(PAGE)]) as server:
            url = b"http://" + "Bücher.example".encode() + b":%d/" % server.port + \
                "ü".encode()
            result = self.run_tool(url)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.split(b"\n")
        self.assertEqual(lines[:2], [b"URL:", b"given url is: " + url])
        for line in PAGE_LINES:
            self.assertIn(line, lines)
        self.assertEqual(len(server.requests), 1)
        assert_request(self, server.requests[0][1], b"/%C3%BC", A_LABEL + b":%d" % server.port)

    def test_a_labels_typed_as_such_go_as_typed(self):
        with ScriptedServer([response(PAGE)]) as server:
            url = b"http://" + A_LABEL + b":%d/" % server.port
            result = self.run_tool(url)
        self.assertEqual(result.returncode, 0, result.stderr)
        assert_request(self, server.requests[0][1], b"/", A_LABEL + b":%d" % server.port)

    def test_location_with_a_raw_utf8_host(self):
        # From the address to the name: another host, so a new connection to the same server.
        with ScriptedServer([response(b"", b"302 Found",
                                      b"Location: http://" + U_LABEL + b":{port}/next\r\n"),
                             response(PAGE)]) as server:
            url = b"http://127.0.0.1:%d/" % server.port
            result = self.run_tool(url)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(b"\n")[1], b"given url is: " + url)
        self.assertEqual(server.connections, 2)
        assert_request(self, server.requests[1][1], b"/next", A_LABEL + b":%d" % server.port)

    def test_name_that_cannot_be_converted(self):
        url = "http://☃.example:1/".encode()
        result = self.run_tool(url)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"URL:\ngiven url is: " + url + b"\n")
        self.assertEqual(last_report_line(result),
                         "Error: unhandled exception: invalid host name: ☃.example [ValueError]")

    def test_without_libidn2(self):
        files = library_files("libidn2")
        if not files:
            self.skipTest("no libidn2 file found to hide")
        hidden = [bind("/dev/null", f) for f in files]
        with ScriptedServer([response(PAGE), response(PAGE)]) as server:
            # ASCII names need no libidn2.
            ascii_url = b"http://" + A_LABEL + b":%d/" % server.port
            ascii_result = self.run_tool(ascii_url, *hidden)
            url = b"http://" + U_LABEL + b":%d/" % server.port
            result = self.run_tool(url, *hidden)
        self.assertEqual(ascii_result.returncode, 0, ascii_result.stderr)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"URL:\ngiven url is: " + url + b"\n")
        self.assertTrue(last_report_line(result).startswith(
            "Error: unhandled exception: international host names need libidn2.so.0: "),
            result.stderr)
        self.assertTrue(last_report_line(result).endswith(" [ValueError]"), result.stderr)
        self.assertEqual(len(server.requests), 1)


class InternationalNamesOverTls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problem = trust_problem()
        if problem:
            raise unittest.SkipTest(problem)
        cls.folder = tempfile.mkdtemp(prefix="scraper-idn-tls-")
        cls.pki = TestPki(cls.folder)
        cls.identity = cls.pki.make_server("idn", "DNS:" + A_LABEL.decode(), 30, "ca")
        cls.hosts = os.path.join(cls.folder, "hosts")
        with open(cls.hosts, "wb") as f:
            f.write(b"127.0.0.1 localhost " + A_LABEL + b"\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_sni_and_certificate_check_see_the_a_labels(self):
        with TlsServer(self.identity, response(PAGE)) as server:
            url = b"https://" + "BÜCHER.example".encode() + b":%d/" % server.port
            result = run_in_namespace(trusting(self.pki.ca, bind(self.hosts, HOSTS)),
                                      url + b"\n")
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        lines = result.stdout.split(b"\n")
        self.assertEqual(lines[:2], [b"URL:", b"given url is: " + url])
        for line in PAGE_LINES:
            self.assertIn(line, lines)
        self.assertEqual(server.connections, 1)
        seen = server.seen[0]
        self.assertEqual(seen["sni"], A_LABEL.decode())
        assert_request(self, seen["received"], b"/", A_LABEL + b":%d" % server.port)


if __name__ == "__main__":
    unittest.main()
