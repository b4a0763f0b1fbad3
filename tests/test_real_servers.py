# SPDX-License-Identifier: Apache-2.0
"""The built tool fetching one small page from real web servers that each test starts on
127.0.0.1 with its own configuration: nginx over HTTP and HTTPS, Python's http.server and a
Node.js server that streams the page in chunks. Whatever the server and its framing, the tool
must print exactly what it prints for the same page from the scripted server of
loopback_servers.py.

The servers come from Debian packages that tools/install-deps installs; a test skips, with the
reason, only where its server program is missing. The HTTPS tests make the tool trust a test
root CA through a private mount namespace, as test_tls_https.py does, and skip where that is
not possible.
"""
import functools
import http.client
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e import run_tool  # noqa: E402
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

    def __init__(self, folder, root, tls=None):
        super().__init__(folder, "nginx")
        self.root = root
        self.tls = tls  # (chain, leaf certificate, key) paths
        self.access_log = os.path.join(folder, "nginx-access.log")

    def command(self, ports):
        temp = os.path.join(self.folder, "nginx-temp")
        os.makedirs(temp, exist_ok=True)
        paths = temp_paths(temp)
        servers = "    server { listen 127.0.0.1:%d; root %s; }\n" % (ports[0], self.root)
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

    def check_requests(self, nginx, expected):
        seen = nginx.requests()
        self.assertEqual(len(seen), len(expected), seen)
        self.assertEqual(len({connection for connection, *_ in seen}), 1, seen)
        for (_, number, line, status, length), (want_number, want_line, want_status,
                                                 want_length) in zip(seen, expected):
            self.assertEqual((number, line, status), (want_number, want_line, want_status))
            # nginx frames both its own redirect page and the file by their length.
            self.assertNotEqual(length, "-", seen)
            if want_length is not None:
                self.assertEqual(length, want_length)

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
    def __init__(self, folder, page):
        super().__init__(folder, "node")
        self.page = page

    def command(self, ports):
        script = os.path.join(self.folder, "server.js")
        with open(script, "w") as f:
            f.write(NODE_SERVER)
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


class NodeEarlyHintsServer(NodeServer):
    def command(self, ports):
        script = os.path.join(self.folder, "early-hints.js")
        with open(script, "w") as f:
            f.write(NODE_EARLY_HINTS_SERVER)
        return [node_program(), script, self.page, str(ports[0])]


class NodeEarlyHints(RealServerCase):
    def test_interim_heads_before_a_relative_redirect_and_the_page(self):
        if node_program() is None:
            self.skipTest("Node.js is not installed (tools/install-deps installs nodejs)")
        server = self.started(
            NodeEarlyHintsServer(self.folder, os.path.join(self.root, "page.html")))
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


if __name__ == "__main__":
    unittest.main()
