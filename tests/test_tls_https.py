# SPDX-License-Identifier: Apache-2.0
"""The built tool fetching pages over HTTPS from loopback TLS servers with a test CA.

The tool trusts only the CA bundles at fixed system paths, so each run binds the test CA over
/etc/ssl/certs/ca-certificates.crt in a private mount namespace (mount_namespace.py: as root, or
as another user where the kernel allows user namespaces); the tests skip with the reason where
it is not possible.
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from certificates import TestPki  # noqa: E402
from loopback_servers import TlsServer, has_ipv6_loopback, response  # noqa: E402
from mount_namespace import run_trusting, trust_problem  # noqa: E402

PAGE = b'<body><div><a href="/x">one</a><a name="n">two</a></div></body>'
PAGE_LINES = [b'<a href="/x">one</a>', b"found key", b'<a name="n">two</a>']


class Https(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problem = trust_problem()
        if problem:
            raise unittest.SkipTest(problem)
        cls.folder = tempfile.mkdtemp(prefix="scraper-tls-")
        cls.pki = TestPki(cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def run_trusting_test_ca(self, url):
        """Runs the tool with the test CA as the system bundle and url as its input line."""
        return run_trusting(self.pki.ca, url + b"\n")

    def fetch(self, identity, host, url_host):
        with TlsServer(identity, response(PAGE), host) as server:
            url = b"https://" + url_host + b":" + str(server.port).encode() + b"/"
            result = self.run_trusting_test_ca(url)
        return server, url, result

    def test_accepted(self):
        cases = [
            # name, certificate, listen on, host in the URL, SNI the server sees
            ("name sent as SNI", "good", "127.0.0.1", b"localhost", "localhost"),
            ("IPv4 address in the certificate, no SNI", "good", "127.0.0.1", b"127.0.0.1",
             None),
            ("IPv6 address in the certificate, no SNI", "good", "::1", b"[::1]", None),
            ("common name without alternative names", "common_name_only", "127.0.0.1",
             b"localhost", "localhost"),
        ]
        for name, certificate, host, url_host, sni in cases:
            with self.subTest(name):
                if ":" in host and not has_ipv6_loopback():
                    self.skipTest("this machine cannot listen on ::1")
                server, url, result = self.fetch(getattr(self.pki, certificate), host, url_host)
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                lines = result.stdout.split(b"\n")
                self.assertEqual(lines[:2], [b"URL:", b"given url is: " + url])
                for line in PAGE_LINES:
                    self.assertIn(line, lines)
                self.assertEqual(server.connections, 1)
                seen = server.seen[0]
                self.assertEqual(seen["sni"], sni)
                self.assertTrue(seen["received"].startswith(b"GET / HTTP/1.1\r\nHost: "),
                                seen["received"])

    def test_refused(self):
        cases = [
            # name, certificate, host in the URL, what the report's message holds
            # Valid for another name only, while its common name is the host's.
            ("alternative names rule out the common name", "other_name", b"127.0.0.1",
             b"localhost", "SSL Certificate check failed."),
            ("address missing from the certificate", "name_only", b"127.0.0.1", b"127.0.0.1",
             "SSL Certificate check failed."),
            ("untrusted chain", "untrusted", b"127.0.0.1", b"localhost",
             "certificate verify failed"),
            ("expired certificate", "expired", b"127.0.0.1", b"localhost",
             "certificate verify failed"),
        ]
        for name, certificate, host, url_host, message in cases:
            with self.subTest(name):
                server, url, result = self.fetch(getattr(self.pki, certificate), host.decode(),
                                                 url_host)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"URL:\ngiven url is: " + url + b"\n")
                last = result.stderr.decode().splitlines()[-1]
                self.assertTrue(last.startswith("Error: unhandled exception: "), last)
                self.assertTrue(last.endswith(" [SslError]"), last)
                self.assertIn(message, last)
                self.assertEqual(server.connections, 1)
                # Not one request byte crosses a connection whose checks failed.
                self.assertEqual(server.seen[0]["received"], b"")


if __name__ == "__main__":
    unittest.main()
