# SPDX-License-Identifier: Apache-2.0
"""The built tool fetching one small page from real web servers that each test starts on
127.0.0.1 with its own configuration: nginx over HTTP and HTTPS, also sending pre-compressed
pages and chunked answers with trailers, Python's http.server, a Node.js server that streams the
page in chunks, and Apache closing every connection with "Connection: Upgrade, close". Whatever
the server, its framing and its coding, the tool must print exactly what it prints for the same
page from the scripted server of loopback_servers.py. A Node.js server also sends a compression
bomb split between a transfer and a content coding, which must fail at the decoding budget.

The servers come from Debian packages that tools/install-deps installs; a test skips, with the
reason, only where its server program is missing. The HTTPS tests make the tool trust a test
root CA through a private mount namespace, as test_tls_https.py does, and skip where that is
not possible. Apache does not serve as root: run by root, the test lets it serve as uid 65534,
or in a user namespace where it is not root, and skips where neither is possible.
"""
import functools
import gzip
import http.client
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e import run_tool  # noqa: E402
from hostile_support import MIB, SANITIZED, describe, gzip_bomb, run_measured  # noqa: E402
from hostile_support import gzip as gzip_of  # noqa: E402
from certificates import CertificateMaker  # noqa: E402
from loopback_servers import ScriptedServer, response  # noqa: E402
from nginx_support import nginx_program, temp_paths  # noqa: E402
from ports import free_port, listening  # noqa: E402
from mount_namespace import run_trusting, trust_problem  # noqa: E402

# Nested div elements, links with and without href, and character references in text and in
# attribute values.
PAGE = b"""<!DOCTYPE html>
<html>
<head><title>Fish &amp; chips</title></head>
<body>
<div id="outer">
<p>Open &lt;today&gt; &#8211; caf&eacute;</p>
<a href="/menu?fish=1&amp;chips=2">Menu &quot;full&quot;</a>
<div class="inner"><a name="top">Top &#x2191;</a> <a href="">It&apos;s here</a></div>
</div>
<a href="/outside">outside every div</a>
</body>
</html>
"""
START_SECONDS = 10
RUN_SECONDS = 30


@functools.cache
def reference_output():
    """What the tool prints after its echo line for PAGE from the scripted server."""
    with ScriptedServer([response(PAGE)]) as server:
        run = run_tool(b"http://127.0.0.1:%d/\n" % server.port, timeout=RUN_SECONDS)
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    output = run.stdout.split(b"\n", 2)[2]
    # The inner div's links print under both divs: a guard against a reference that says little.
    assert output.count(b'<a name="top">') == 2 and b"found key" in output, output
    return output


def expected_stdout(url):
    return b"URL:\ngiven url is: " + url + b"\n" + reference_output()


def raw_get(port, path, headers=b"Connection: close\r\n"):
    """Sends a GET with Host and the given header lines alone (so, like the tool's, with no
    Accept-Encoding), and reads until the server closes. Returns the status line, the header
    fields as (lower-case name, value) pairs, the body with the chunked framing undone where
    chunked is the last transfer coding, and the trailer lines after the last chunk."""
    with socket.create_connection(("127.0.0.1", port), timeout=RUN_SECONDS) as connection:
        connection.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n"
                           % (path, port, headers))
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    status, *lines = head.decode("latin-1").split("\r\n")
    fields = [(name.strip().lower(), value.strip())
              for name, _, value in (line.partition(":") for line in lines)]
    trailers = []
    codings = [coding.strip().lower() for name, value in fields if name == "transfer-encoding"
               for coding in value.split(",")]
    if codings[-1:] == ["chunked"]:
        chunks = b""
        while True:
            size_line, _, body = body.partition(b"\r\n")
            size = int(size_line.split(b";")[0], 16)
            if size == 0:
                break
            chunks += body[:size]
            assert body[size:size + 2] == b"\r\n", body
            body = body[size + 2:]
        # The trailer lines, each ending in CRLF, then an empty line.
        trailer, ending = body[:-2], body[-2:]
        assert ending == b"\r\n" and (trailer == b"" or trailer.endswith(b"\r\n")), body
        trailers = trailer.decode("latin-1").splitlines()
        body = chunks
    return status, fields, body, trailers


class Server:
    """A server program run by a test: start() gives it free ports and waits until it listens
    on all of them; stop() ends it. Its standard output and error go to a log in folder."""

    def __init__(self, folder, name):
        self.folder = folder
        self.log = os.path.join(folder, name + ".log")
        self.process = None

    def command(self, ports):
        raise NotImplementedError

    def start(self, port_count=1):
        for _ in range(3):  # another program may take a free port before the server does
            self.ports = [free_port() for _ in range(port_count)]
            with open(self.log, "wb") as log:
                self.process = subprocess.Popen(self.command(self.ports), cwd=self.folder,
                                                stdin=subprocess.DEVNULL, stdout=log,
                                                stderr=subprocess.STDOUT)
            end = time.monotonic() + START_SECONDS
            while self.process.poll() is None and time.monotonic() < end:
                if all(listening(port) for port in self.ports):
                    return self
                time.sleep(0.02)
            self.stop()
        raise AssertionError("the server did not start:\n" + self.output())

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def output(self):
        with open(self.log, "rb") as log:
            return log.read().decode(errors="replace")


class RealServerCase(unittest.TestCase):
    """Each test gets a temporary folder with the page at /page.html and at /dir/."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="scraper-real-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.root = os.path.join(self.folder, "www")
        os.makedirs(os.path.join(self.root, "dir"))
        for name in ("page.html", os.path.join("dir", "index.html")):
            with open(os.path.join(self.root, name), "wb") as f:
                f.write(PAGE)

    def started(self, server, port_count=1):
        self.addCleanup(server.stop)
        return server.start(port_count)

    def assert_page(self, url, run):
        self.assertEqual((run.returncode, run.stderr.decode(errors="replace")), (0, ""))
        self.assertEqual(run.stdout, expected_stdout(url))


class Nginx(Server):
    """nginx in the foreground, one process, with its prefix, logs, pid file and temporary
    files in the test's folder. ports[0] serves HTTP; with TLS, ports[1] serves HTTPS with
    the leaf and intermediate certificates and ports[2] with the leaf alone. The access log
    holds one line per request: the connection number, the request's number on its
    connection, the request line, the status and the Content-Length sent."""

    LOG_FORMAT = r"(\d+) (\d+) \"([^\"]*)\" (\d+) (\S*)"

    def __init__(self, folder, root, tls=None, directives=""):
        super().__init__(folder, "nginx")
        self.root = root
        self.tls = tls  # (chain, leaf certificate, key) paths
        self.directives = directives  # more for the HTTP server block
        self.access_log = os.path.join(folder, "nginx-access.log")

    def command(self, ports):
        temp = os.path.join(self.folder, "nginx-temp")
        os.makedirs(temp, exist_ok=True)
        paths = temp_paths(temp)
        servers = "    server { listen 127.0.0.1:%d; root %s; %s }\n" % (ports[0], self.root,
                                                                          self.directives)
        if self.tls:
            chain, leaf, key = self.tls
            for port, certificate in ((ports[1], chain), (ports[2], leaf)):
                servers += ("    server { listen 127.0.0.1:%d ssl; server_name localhost; "
                            "root %s; ssl_certificate %s; ssl_certificate_key %s; }\n"
                            % (port, self.root, certificate, key))
        # nginx appends to its logs; each instance starts with none.
        if os.path.exists(self.access_log):
            os.remove(self.access_log)
        config = os.path.join(self.folder, "nginx.conf")
        with open(config, "w") as f:
            f.write("master_process off;\n"
                    "pid %s/nginx.pid;\n"
                    "error_log %s/nginx-error.log info;\n"
                    "events { worker_connections 64; }\n"
                    "http {\n"
                    "    default_type text/html;\n"
                    "    log_format probe '$connection $connection_requests \"$request\" "
                    "$status $sent_http_content_length';\n"
                    "    access_log %s probe;\n"
                    "    keepalive_timeout 30s;\n"
                    "%s%s}\n" % (self.folder, self.folder, self.access_log, paths, servers))
        return [nginx_program(), "-p", self.folder, "-c", config, "-e",
                os.path.join(self.folder, "nginx-error.log"), "-g", "daemon off;"]

    def requests(self):
        """(connection, number on it, request line, status, Content-Length) per request."""
        with open(self.access_log) as log:
            lines = log.read().splitlines()
        entries = [re.fullmatch(self.LOG_FORMAT, line) for line in lines]
        assert all(entries), lines
        return [(int(m[1]), int(m[2]), m[3], int(m[4]), m[5]) for m in entries]


# A file, and a folder without its trailing slash, which nginx answers with its own 301 to the
# same connection; the tool follows it on that kept-alive connection.
NGINX_CASES = [
    ("page with Content-Length", b"/page.html",
     [(1, "GET /page.html HTTP/1.1", 200, str(len(PAGE)))]),
    ("folder redirect on one kept-alive connection", b"/dir",
     [(1, "GET /dir HTTP/1.1", 301, None), (2, "GET /dir/ HTTP/1.1", 200, str(len(PAGE)))]),
]


class NginxServer(RealServerCase):
    def setUp(self):
        if nginx_program() is None:
            self.skipTest("nginx is not installed (tools/install-deps installs nginx-light)")
        super().setUp()

    def check_requests(self, nginx, expected, probes=0):
        """The tool's requests, after the given number of probes, all on one connection; an
        expected length of None is any Content-Length, "-" none (chunked)."""
        seen = nginx.requests()[probes:]
        self.assertEqual(len(seen), len(expected), seen)
        self.assertEqual(len({connection for connection, *_ in seen}), 1, seen)
        for (_, number, line, status, length), (want_number, want_line, want_status,
                                                 want_length) in zip(seen, expected):
            self.assertEqual((number, line, status), (want_number, want_line, want_status))
            if want_length is None:
                self.assertNotEqual(length, "-", seen)
            else:
                self.assertEqual(length, want_length, seen)

    def test_http(self):
        for name, path, expected in NGINX_CASES:
            with self.subTest(name):
                nginx = self.started(Nginx(self.folder, self.root))
                url = b"http://127.0.0.1:%d%s" % (nginx.ports[0], path)
                self.assert_page(url, run_tool(url + b"\n", timeout=RUN_SECONDS))
                nginx.stop()
                self.check_requests(nginx, expected)

    def test_https_through_an_intermediate_ca(self):
        problem = trust_problem()
        if problem:
            self.skipTest(problem)
        pki = CertificateMaker(self.folder)
        root = pki.make_ca("root", "Scraper Test Root")
        pki.make_intermediate("intermediate", "Scraper Test Intermediate", "root")
        leaf, key = pki.make_server("leaf", "DNS:localhost,IP:127.0.0.1", 30, "intermediate")
        chain = pki.path("chain.pem")
        with open(chain, "wb") as out:
            for part in (leaf, pki.path("intermediate.pem")):
                with open(part, "rb") as f:
                    out.write(f.read())
        for host in (b"localhost", b"127.0.0.1"):
            for name, path, expected in NGINX_CASES:
                with self.subTest(name, host=host):
                    nginx = self.started(Nginx(self.folder, self.root, (chain, leaf, key)), 3)
                    url = b"https://%s:%d%s" % (host, nginx.ports[1], path)
                    self.assert_page(url, run_trusting(root, url + b"\n", RUN_SECONDS))
                    nginx.stop()
                    self.check_requests(nginx, expected)
        with self.subTest("the leaf without its intermediate is refused"):
            nginx = self.started(Nginx(self.folder, self.root, (chain, leaf, key)), 3)
            url = b"https://localhost:%d/page.html" % nginx.ports[2]
            run = run_trusting(root, url + b"\n", RUN_SECONDS)
            nginx.stop()
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stdout, b"URL:\ngiven url is: " + url + b"\n")
            last = run.stderr.decode(errors="replace").splitlines()[-1]
            self.assertIn("certificate verify failed", last)
            self.assertTrue(last.endswith(" [SslError]"), last)
            self.assertEqual(nginx.requests(), [])

    def test_precompressed_page_sent_to_a_client_that_asked_for_none(self):
        compressed = gzip.compress(PAGE, mtime=0)
        # With gzip_static always, nginx sends page.html.gz as page.html with
        # "Content-Encoding: gzip" whatever the request's Accept-Encoding says.
        cases = [
            ("only the compressed copy exists", "gz", "gzip_static always;"),
            ("the page and its compressed copy", "", "gzip_static always;"),
            ("the compressed copy in chunks with a trailer", "gz",
             "gzip_static always; add_trailer X-Checksum abc always;"),
        ]
        for name, folder, directives in cases:
            with self.subTest(name):
                os.makedirs(os.path.join(self.root, folder), exist_ok=True)
                with open(os.path.join(self.root, folder, "page.html.gz"), "wb") as f:
                    f.write(compressed)
                path = b"/%s/page.html" % folder.encode() if folder else b"/page.html"
                nginx = self.started(Nginx(self.folder, self.root, directives=directives))
                status, fields, body, trailers = raw_get(nginx.ports[0], path)
                chunked = "add_trailer" in directives
                self.assertEqual(status, "HTTP/1.1 200 OK")
                self.assertIn(("content-encoding", "gzip"), fields)
                self.assertEqual(("transfer-encoding", "chunked") in fields, chunked, fields)
                self.assertEqual((body, trailers),
                                 (compressed, ["X-Checksum: abc"] if chunked else []))
                url = b"http://127.0.0.1:%d%s" % (nginx.ports[0], path)
                self.assert_page(url, run_tool(url + b"\n", timeout=RUN_SECONDS))
                nginx.stop()
                length = "-" if chunked else str(len(compressed))
                self.check_requests(
                    nginx, [(1, "GET %s HTTP/1.1" % path.decode(), 200, length)], probes=1)

    def test_chunked_redirect_with_a_trailer_then_the_page_on_one_connection(self):
        # add_trailer takes Content-Length away: both answers come in chunks, each ending
        # "0\r\nX-Checksum: abc\r\n\r\n", the redirect's on the connection the page then uses.
        nginx = self.started(Nginx(
            self.folder, self.root,
            directives="add_trailer X-Checksum abc always; "
                       "location = /moved { return 301 /page.html; }"))
        port = nginx.ports[0]
        for path, want_status in ((b"/moved", "HTTP/1.1 301 Moved Permanently"),
                                  (b"/page.html", "HTTP/1.1 200 OK")):
            status, fields, body, trailers = raw_get(port, path)
            self.assertEqual(status, want_status)
            self.assertIn(("transfer-encoding", "chunked"), fields)
            self.assertNotIn("content-length", dict(fields))
            self.assertEqual(trailers, ["X-Checksum: abc"])
        self.assertEqual(dict(fields).get("content-encoding"), None)
        self.assertEqual(body, PAGE)
        url = b"http://127.0.0.1:%d/moved" % port
        self.assert_page(url, run_tool(url + b"\n", timeout=RUN_SECONDS))
        nginx.stop()
        self.check_requests(nginx, [(1, "GET /moved HTTP/1.1", 301, "-"),
                                    (2, "GET /page.html HTTP/1.1", 200, "-")], probes=2)


class PythonHttpServer(Server):
    """python3 -m http.server: HTTP/1.0, and the connection closed after each response. Its
    log holds one line per request with the request line and the status."""

    def __init__(self, folder, root):
        super().__init__(folder, "http.server")
        self.root = root

    def command(self, ports):
        return [sys.executable, "-u", "-m", "http.server", str(ports[0]), "--bind",
                "127.0.0.1", "--directory", self.root]

    def requests(self):
        return [(m[1], int(m[2])) for m in re.finditer(r'"([^"]*)" (\d{3}) ', self.output())]


class PythonServer(RealServerCase):
    def test_page_and_folder_redirect(self):
        cases = [
            ("page with Content-Length", b"/page.html", [("GET /page.html HTTP/1.1", 200)]),
            # A 301 with "Location: /dir/" and "Content-Length: 0" and no Connection header,
            # after which the server closes the connection: the tool must follow it on a new
            # connection.
            ("folder redirect, then close", b"/dir",
             [("GET /dir HTTP/1.1", 301), ("GET /dir/ HTTP/1.1", 200)]),
        ]
        for name, path, expected in cases:
            with self.subTest(name):
                server = self.started(PythonHttpServer(self.folder, self.root))
                url = b"http://127.0.0.1:%d%s" % (server.ports[0], path)
                run = run_tool(url + b"\n", timeout=RUN_SECONDS)
                server.stop()
                self.assert_page(url, run)
                self.assertEqual(server.requests(), expected, server.output())


# Answers every request with the page in pieces of varying sizes, a few milliseconds apart,
# without a Content-Length, so Node.js frames it in chunks as they come.
NODE_SERVER = r"""
const http = require('http');
const fs = require('fs');
const [page, port] = [fs.readFileSync(process.argv[2]), Number(process.argv[3])];
const sizes = [1, 7, 64, 3, 30, 2];
http.createServer((request, reply) => {
    reply.writeHead(200, {'Content-Type': 'text/html'});
    let at = 0, step = 0;
    const next = () => {
        if (at >= page.length) { reply.end(); return; }
        const size = sizes[step++ % sizes.length];
        reply.write(page.subarray(at, at + size));
        at += size;
        setTimeout(next, 2);
    };
    next();
}).listen(port, '127.0.0.1');
"""


def node_program():
    return shutil.which("node") or shutil.which("nodejs")


class NodeServer(Server):
    """Node.js running a server script (given the page's file and the port)."""

    def __init__(self, folder, page, script=NODE_SERVER):
        super().__init__(folder, "node")
        self.page = page
        self.script = script

    def command(self, ports):
        script = os.path.join(self.folder, "server.js")
        with open(script, "w") as f:
            f.write(self.script)
        return [node_program(), script, self.page, str(ports[0])]


class NodeChunkedServer(RealServerCase):
    def test_chunked_page(self):
        if node_program() is None:
            self.skipTest("Node.js is not installed (tools/install-deps installs nodejs)")
        server = self.started(NodeServer(self.folder, os.path.join(self.root, "page.html")))
        # The framing this test is about: Node.js chooses chunks for a body of unknown length.
        probe = http.client.HTTPConnection("127.0.0.1", server.ports[0], timeout=RUN_SECONDS)
        probe.request("GET", "/")
        answer = probe.getresponse()
        self.assertEqual((answer.getheader("Transfer-Encoding"), answer.read()),
                         ("chunked", PAGE))
        probe.close()
        url = b"http://127.0.0.1:%d/" % server.ports[0]
        self.assert_page(url, run_tool(url + b"\n", timeout=RUN_SECONDS))


# Sends 103 Early Hints before every answer, as response.writeEarlyHints does: a redirect with a
# relative Location from a nested folder, then the page with a header holding markup. Logs each
# request's path and the connection it came on.
NODE_EARLY_HINTS_SERVER = r"""
const http = require('http');
const fs = require('fs');
const [page, port] = [fs.readFileSync(process.argv[2]), Number(process.argv[3])];
let connections = 0;
const server = http.createServer((request, reply) => {
    console.log(request.socket.number + ' ' + request.url);
    reply.writeEarlyHints({link: '</style.css>; rel=preload; as=style'});
    if (request.url === '/dir/sub/start') {
        reply.writeHead(302, {'Location': '../../page.html', 'Content-Length': 0});
        reply.end();
        return;
    }
    reply.writeHead(200, {'Content-Type': 'text/html', 'Content-Length': page.length,
                          'X-Note': '<div><a href="/header">not on the page</a></div>'});
    reply.end(page);
});
server.on('connection', (socket) => { socket.number = connections++; });
server.listen(port, '127.0.0.1');
"""


class NodeEarlyHints(RealServerCase):
    def test_interim_heads_before_a_relative_redirect_and_the_page(self):
        if node_program() is None:
            self.skipTest("Node.js is not installed (tools/install-deps installs nodejs)")
        server = self.started(NodeServer(self.folder, os.path.join(self.root, "page.html"),
                                         NODE_EARLY_HINTS_SERVER))
        url = b"http://127.0.0.1:%d/dir/sub/start" % server.ports[0]
        started = time.monotonic()
        run = run_tool(url + b"\n", timeout=RUN_SECONDS)
        # Taken for the final answer, an interim head would leave the tool waiting for the
        # server's keep-alive timer (5 s with Node.js) to end the body.
        self.assertLess(time.monotonic() - started, 4)
        server.stop()
        self.assert_page(url, run)
        # Both on one kept-alive connection (start() probes the port on a connection of its own).
        connections, paths = zip(*(line.split() for line in server.output().splitlines()))
        self.assertEqual(paths, ("/dir/sub/start", "/page.html"))
        self.assertEqual(len(set(connections)), 1, connections)


# Sends the file as a body in gzip as its content coding and again as a transfer coding, which
# Node.js frames in chunks itself since the Transfer-Encoding it is given ends in chunked.
NODE_DOUBLE_CODED_SERVER = r"""
const http = require('http');
const fs = require('fs');
const [body, port] = [fs.readFileSync(process.argv[2]), Number(process.argv[3])];
http.createServer((request, reply) => {
    reply.writeHead(200, {'Content-Type': 'text/html', 'Content-Encoding': 'gzip',
                          'Transfer-Encoding': 'gzip, chunked'});
    reply.end(body);
}).listen(port, '127.0.0.1');
"""


class NodeDoubleCodedBomb(RealServerCase):
    def test_gzip_transfer_coding_over_gzip_content_stops_at_the_decoding_budget(self):
        if node_program() is None:
            self.skipTest("Node.js is not installed (tools/install-deps installs nodejs)")
        # 1 GiB of zeros in 16 MiB of gzip, compressed again to about 16 KB: each coding
        # within 64 times its own input, both together 64 times the bytes received many times.
        wire = gzip_of(gzip_bomb((1 << 22) - 8))
        path = os.path.join(self.folder, "bomb.gz.gz")
        with open(path, "wb") as f:
            f.write(wire)
        server = self.started(NodeServer(self.folder, path, NODE_DOUBLE_CODED_SERVER))
        status, fields, body, _ = raw_get(server.ports[0], b"/")
        self.assertEqual(status, "HTTP/1.1 200 OK")
        for field in (("transfer-encoding", "gzip, chunked"), ("content-encoding", "gzip")):
            self.assertIn(field, fields)
        self.assertEqual(body, wire)
        url = b"http://127.0.0.1:%d/" % server.ports[0]
        run = run_measured(url + b"\n", timeout=RUN_SECONDS)
        print(describe("Node.js double-coded 1 GiB bomb", run), file=sys.stderr)
        self.assertEqual(run.returncode, 1, run.stderr[-2000:])
        self.assertEqual(run.stdout, b"URL:\ngiven url is: " + url + b"\n")
        self.assertEqual(run.stderr.decode(errors="replace").splitlines()[-1],
                         "Error: unhandled exception: decoded body too large [ProtocolError]")
        if not SANITIZED:
            self.assertLess(run.peak_bytes, 128 * MIB)


def apache_program():
    return shutil.which("apache2") or next(
        (p for p in ("/usr/sbin/apache2", "/sbin/apache2") if os.access(p, os.X_OK)), None)


# Answers with a redirect to the page and no body of its own, which Apache then sends in chunks.
REDIRECT_CGI = """#!/bin/sh
printf 'Status: 302 Found\\r\\nLocation: /page.html\\r\\n\\r\\n'
"""
APACHE_MODULES = ("mpm_event", "authz_core", "mime", "alias", "cgi", "http2")


class Apache(Server):
    """Debian's apache2 in the foreground with a configuration of its own in the test's folder:
    HTTP/2 offered over cleartext (so every HTTP/1.1 answer says "Upgrade: h2c") and keep-alive
    off, the page at /page.html and a CGI redirect to it at /moved. The access log holds one
    line per request: the client's port (one per connection), the request line and the status.

    As root, Apache serves as the user that user_lines names; prefix is a command that runs it
    (a user namespace where it is not root), or empty."""

    LOG_FORMAT = r"(\d+) \"([^\"]*)\" (\d+)"

    def __init__(self, folder, root, script, user_lines="", prefix=()):
        super().__init__(folder, "apache")
        self.root = root
        self.script = script
        self.user_lines = user_lines
        self.prefix = list(prefix)
        self.access_log = os.path.join(folder, "apache-access.log")

    def command(self, ports):
        if os.path.exists(self.access_log):
            os.remove(self.access_log)
        modules = "".join('LoadModule %s_module "/usr/lib/apache2/modules/mod_%s.so"\n'
                          % (name, name) for name in APACHE_MODULES)
        config = os.path.join(self.folder, "apache.conf")
        with open(config, "w") as f:
            f.write('ServerRoot "%(folder)s"\n'
                    'DefaultRuntimeDir "%(folder)s"\n'
                    'PidFile "%(folder)s/apache.pid"\n'
                    'ErrorLog "%(folder)s/apache-error.log"\n'
                    "LogLevel warn\n"
                    "Listen 127.0.0.1:%(port)d\n"
                    "ServerName 127.0.0.1\n"
                    "%(modules)s%(user)s"
                    "StartServers 1\nServerLimit 1\nThreadsPerChild 4\nMaxRequestWorkers 4\n"
                    "Protocols h2c http/1.1\n"
                    "KeepAlive Off\n"
                    "TypesConfig /dev/null\n"
                    "AddType text/html .html\n"
                    'DocumentRoot "%(root)s"\n'
                    'ScriptAlias /moved "%(script)s"\n'
                    "<Directory />\n    Require all granted\n</Directory>\n"
                    'LogFormat "%%{remote}p \\"%%r\\" %%>s" probe\n'
                    'CustomLog "%(log)s" probe\n'
                    % {"folder": self.folder, "port": ports[0], "modules": modules,
                       "user": self.user_lines, "root": self.root, "script": self.script,
                       "log": self.access_log})
        return self.prefix + [apache_program(), "-d", self.folder, "-f", config, "-DFOREGROUND"]

    def requests(self):
        """(client port, request line, status) per request."""
        with open(self.access_log) as log:
            lines = log.read().splitlines()
        entries = [re.fullmatch(self.LOG_FORMAT, line) for line in lines]
        assert all(entries), lines
        return [(m[1], m[2], int(m[3])) for m in entries]


def readable_as_nobody(paths):
    try:
        return all(subprocess.run(["test", "-r", path], user=65534, group=65534, extra_groups=[],
                                  timeout=RUN_SECONDS).returncode == 0 for path in paths)
    except (OSError, subprocess.SubprocessError):
        return False


def as_namespace_nobody():
    """A command prefix that runs a program as uid 65534 of a new user namespace, mapped to the
    caller's own uid, or None where user namespaces cannot be made."""
    prefix = [shutil.which("unshare") or "unshare", "--user", "--map-user=65534",
              "--map-group=65534"]
    try:
        works = subprocess.run(prefix + ["true"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=RUN_SECONDS).returncode == 0
    except (OSError, subprocess.SubprocessError):
        works = False
    return prefix if works else None


class ApacheServer(RealServerCase):
    def setUp(self):
        if apache_program() is None:
            self.skipTest("Apache is not installed (tools/install-deps installs apache2)")
        super().setUp()
        self.script = os.path.join(self.folder, "cgi", "moved")
        os.makedirs(os.path.dirname(self.script))
        with open(self.script, "w") as f:
            f.write(REDIRECT_CGI)
        # Whatever the umask: Apache's workers may run as another user.
        for folder, _, files in os.walk(self.folder):
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
        os.chmod(self.script, 0o755)

    def apache(self):
        """Apache refuses to serve as root: as root, its workers serve as uid 65534 where that
        user can read the test's folder, else Apache runs as uid 65534 of a user namespace,
        which is the caller outside it."""
        if os.geteuid() != 0:
            return Apache(self.folder, self.root, self.script)
        if readable_as_nobody([os.path.join(self.root, "page.html"), self.script]):
            return Apache(self.folder, self.root, self.script, "User #65534\nGroup #65534\n")
        prefix = as_namespace_nobody()
        if prefix is None:
            self.skipTest("as root, Apache serves as another user, and uid 65534 can neither "
                          "read " + self.folder + " nor be made in a user namespace")
        return Apache(self.folder, self.root, self.script, prefix=prefix)

    def test_redirect_with_connection_upgrade_close_then_the_page_on_a_new_connection(self):
        apache = self.started(self.apache())
        port = apache.ports[0]
        # The request as the tool sends it, without a Connection header of its own.
        status, fields, body, trailers = raw_get(port, b"/moved", headers=b"")
        self.assertEqual(status, "HTTP/1.1 302 Found")
        for field in (("upgrade", "h2c"), ("connection", "Upgrade, close"),
                      ("location", "/page.html")):
            self.assertIn(field, fields)
        self.assertEqual((body, trailers), (b"", []))
        url = b"http://127.0.0.1:%d/moved" % port
        self.assert_page(url, run_tool(url + b"\n", timeout=RUN_SECONDS))
        apache.stop()
        # Apache's processes log each request when it ends, so the two lines may come in
        # either order.
        seen = sorted(apache.requests()[1:], key=lambda entry: entry[1] != "GET /moved HTTP/1.1")
        self.assertEqual([(line, status) for _, line, status in seen],
                         [("GET /moved HTTP/1.1", 302), ("GET /page.html HTTP/1.1", 200)],
                         apache.output())
        self.assertNotEqual(seen[0][0], seen[1][0], seen)


if __name__ == "__main__":
    unittest.main()
