# SPDX-License-Identifier: Apache-2.0
"""Host names over HTTPS as the built tool checks them: a host written with a trailing dot names
the same host, so it goes out as SNI and is checked without the dot while the Host line keeps
the text as typed; a wildcard stands only for a whole leftmost label.

Each run binds the test CA over the system bundle and a hosts file that maps the test names to
127.0.0.1 over /etc/hosts, in a private mount namespace; the tests skip where that is not
possible.
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from certificates import TestPki  # noqa: E402
from loopback_servers import TlsServer, response  # noqa: E402
from mount_namespace import bind, run_in_namespace, trust_problem, trusting  # noqa: E402

PAGE = b'<body><div><a href="/x">one</a><a name="n">two</a></div></body>'
PAGE_LINES = [b'<a href="/x">one</a>', b"found key", b'<a name="n">two</a>']
HOSTS = "/etc/hosts"
NAMES = ["good.test", "good.test.", "foo.p.test"]


class HostNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problem = trust_problem()
        if problem:
            raise unittest.SkipTest(problem)
        if not os.path.isfile(HOSTS):
            raise unittest.SkipTest("no " + HOSTS + " to bind the test names over")
        cls.folder = tempfile.mkdtemp(prefix="scraper-tls-names-")
        cls.pki = TestPki(cls.folder)
        cls.good_test = cls.pki.make_server("good-test", "DNS:good.test", 30, "ca")
        cls.partial_wildcard = cls.pki.make_server("partial-wildcard", "DNS:f*.p.test", 30,
                                                   "ca")
        cls.hosts = os.path.join(cls.folder, "hosts")
        with open(cls.hosts, "w") as f:
            f.write("127.0.0.1 localhost " + " ".join(NAMES) + "\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def fetch(self, identity, host):
        with TlsServer(identity, response(PAGE)) as server:
            url = b"https://" + host + b":%d/" % server.port
            result = run_in_namespace(trusting(self.pki.ca, bind(self.hosts, HOSTS)),
                                      url + b"\n")
        self.assertEqual(server.connections, 1)
        return url, result, server.seen[0]

    def test_trailing_dot_is_dropped_for_sni_and_the_check(self):
        url, result, seen = self.fetch(self.good_test, b"good.test.")
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        lines = result.stdout.split(b"\n")
        self.assertEqual(lines[:2], [b"URL:", b"given url is: " + url])
        for line in PAGE_LINES:
            self.assertIn(line, lines)
        self.assertEqual(seen["sni"], "good.test")
        port = url.rsplit(b":", 1)[1].rstrip(b"/")
        self.assertTrue(seen["received"].startswith(
            b"GET / HTTP/1.1\r\nHost: good.test.:" + port + b"\r\n"), seen["received"])

    def test_partial_wildcard_is_refused(self):
        url, result, seen = self.fetch(self.partial_wildcard, b"foo.p.test")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"URL:\ngiven url is: " + url + b"\n")
        last = result.stderr.decode(errors="replace").splitlines()[-1]
        self.assertEqual(last, "Error: unhandled exception: SSL Certificate check failed. "
                               "[SslError]")
        self.assertEqual(seen["sni"], "foo.p.test")
        # Not one request byte crosses a connection whose check failed.
        self.assertEqual(seen["received"], b"")


if __name__ == "__main__":
    unittest.main()
