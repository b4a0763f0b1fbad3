"""The built tool fetching pages over HTTPS from loopback TLS servers with a test CA.

The tool trusts only the CA bundles at fixed system paths, so each run binds the test CA over
/etc/ssl/certs/ca-certificates.crt in a private mount namespace. That needs root and `unshare`;
the tests skip with the reason where it is not possible.
"""
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e import TOOL  # noqa: E402

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
PAGE = b'<body><div><a href="/x">one</a><a name="n">two</a></div></body>'
PAGE_LINES = [b'<a href="/x">one</a>', b"found key", b'<a name="n">two</a>']
DEADLINE_SECONDS = 60


def namespace_problem():
    """Why the test CA cannot be bound over the system bundle here, or None."""
    if os.geteuid() != 0:
        return "needs root to bind-mount the test CA in a private mount namespace"
    if shutil.which("unshare") is None or shutil.which("mount") is None:
        return "needs the unshare and mount commands"
    if shutil.which("openssl") is None:
        return "needs the openssl command to make the test CA"
    if not os.path.isfile(SYSTEM_BUNDLE):
        return "no CA bundle at " + SYSTEM_BUNDLE + " to bind the test CA over"
    probe = subprocess.run(["unshare", "-m", "sh", "-c",
                            'mount --bind "$0" "$0"', SYSTEM_BUNDLE],
                           capture_output=True, timeout=30)
    if probe.returncode != 0:
        return "cannot make a mount namespace here: " + probe.stderr.decode(errors="replace")
    return None


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def run_trusting(ca_bundle, stdin_bytes, timeout=60):
    """Runs the tool with ca_bundle bound over the system bundle; see namespace_problem()."""
    return subprocess.run(
        ["unshare", "-m", "sh", "-c", 'mount --bind "$1" "$2" && exec "$0"', TOOL, ca_bundle,
         SYSTEM_BUNDLE],
        input=stdin_bytes, capture_output=True, timeout=timeout)


class CertificateMaker:
    """Makes CAs and certificates in folder with the openssl command."""

    def __init__(self, folder):
        self.folder = folder
        with open(self.path("req.cnf"), "w") as f:
            f.write("[req]\ndistinguished_name=dn\n[dn]\n")

    def path(self, name):
        return os.path.join(self.folder, name)

    def openssl(self, *arguments):
        subprocess.run(["openssl", *arguments], cwd=self.folder, check=True,
                       capture_output=True, timeout=60)

    NEW_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def make_ca(self, name, common_name):
        """A self-signed root CA; gives the path of its certificate."""
        self.openssl("req", "-config", "req.cnf", "-x509", *self.NEW_KEY, "-keyout",
                     name + ".key", "-out", name + ".pem", "-days", "30", "-subj",
                     "/CN=" + common_name, "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        return self.path(name + ".pem")

    def make_intermediate(self, name, common_name, signer):
        """A CA signed by the CA signer; gives the path of its certificate."""
        return self.sign(name, "/CN=" + common_name, 30, signer,
                         "basicConstraints=critical,CA:TRUE\n"
                         "keyUsage=critical,keyCertSign,cRLSign\n")[0]

    def make_server(self, name, alt_names, days, signer):
        extensions = "basicConstraints=CA:FALSE\n"
        if alt_names:
            extensions += "subjectAltName=" + alt_names + "\n"
        return self.sign(name, "/CN=localhost", days, signer, extensions)

    serial = 1

    def sign(self, name, subject, days, signer, extensions):
        """A new key and a certificate for it signed by signer: (certificate, key) paths."""
        self.openssl("req", "-config", "req.cnf", "-new", *self.NEW_KEY, "-keyout",
                     name + ".key", "-out", name + ".csr", "-subj", subject)
        with open(self.path(name + ".ext"), "w") as f:
            f.write(extensions)
        CertificateMaker.serial += 1
        self.openssl("x509", "-req", "-in", name + ".csr", "-CA", signer + ".pem", "-CAkey",
                     signer + ".key", "-set_serial", str(CertificateMaker.serial), "-days",
                     str(days), "-extfile", name + ".ext", "-out", name + ".pem")
        return (self.path(name + ".pem"), self.path(name + ".key"))


class TestPki(CertificateMaker):
    """A test CA, another CA, and server certificates."""

    def __init__(self, folder):
        super().__init__(folder)
        self.ca = self.make_ca("ca", "Scraper Test CA")
        self.other_ca = self.make_ca("other-ca", "Other Test CA")
        names = "DNS:localhost,IP:127.0.0.1,IP:::1"
        self.good = self.make_server("good", names, 30, "ca")
        self.other_name = self.make_server("other-name", "DNS:other.test", 30, "ca")
        self.common_name_only = self.make_server("cn-only", "", 30, "ca")
        self.name_only = self.make_server("name-only", "DNS:localhost", 30, "ca")
        # A validity that ends before it starts is over already.
        self.expired = self.make_server("expired", names, -1, "ca")
        self.untrusted = self.make_server("untrusted", names, 30, "other-ca")


class TlsServer:
    """A TLS server on loopback that records, per connection, the SNI name, whether the
    handshake completed and the request bytes, and answers each request head with reply.
    Use as a context manager; it stops by itself after a minute."""

    def __init__(self, identity, reply, host="127.0.0.1"):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(*identity)
        self.context.sni_callback = self._sni
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.listener = socket.socket(family, socket.SOCK_STREAM)
        self.listener.bind((host, 0))
        self.listener.listen(8)
        self.listener.settimeout(0.05)
        self.port = self.listener.getsockname()[1]
        self.reply = reply
        self.connections = []  # dicts: sni, handshake, received
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.listener.close()
        return False

    def _sni(self, sock, name, context):
        sock.scraper_sni = name

    def _run(self):
        end = time.monotonic() + DEADLINE_SECONDS
        while not self._stop.is_set() and time.monotonic() < end:
            try:
                conn, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            seen = {"sni": None, "handshake": False, "received": b""}
            self.connections.append(seen)
            conn.settimeout(10)
            tls = None
            try:
                tls = self.context.wrap_socket(conn, server_side=True,
                                               do_handshake_on_connect=False)
                tls.scraper_sni = None
                try:
                    tls.do_handshake()
                finally:
                    seen["sni"] = tls.scraper_sni
                seen["handshake"] = True
                while b"\r\n\r\n" not in seen["received"]:
                    data = tls.recv(65536)
                    if not data:
                        break
                    seen["received"] += data
                if b"\r\n\r\n" in seen["received"]:
                    tls.sendall(self.reply)
                # Wait for the client to close, so that nothing it sends goes unseen.
                while True:
                    data = tls.recv(65536)
                    if not data:
                        break
                    seen["received"] += data
            except (ssl.SSLError, OSError):
                pass
            finally:
                (tls or conn).close()


def ok_reply(body):
    return (b"HTTP/1.1 200 OK\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" +
            body)


class Https(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problem = namespace_problem()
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
        with TlsServer(identity, ok_reply(PAGE), host) as server:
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
                self.assertEqual(len(server.connections), 1)
                seen = server.connections[0]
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
                self.assertEqual(len(server.connections), 1)
                # Not one request byte crosses a connection whose checks failed.
                self.assertEqual(server.connections[0]["received"], b"")


if __name__ == "__main__":
    unittest.main()
