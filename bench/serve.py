# SPDX-License-Identifier: Apache-2.0
"""The pages served by nginx on loopback: over HTTP, and over HTTPS with a localhost certificate
from a test CA made at run time. Stopped whatever happens, also when the harness is killed."""

import ctypes
import os
import signal
import subprocess
import time

from certificates import RSA_KEY, CertificateMaker, write_bundle
from nginx_support import nginx_program, temp_paths
from ports import free_port, has_ipv6_loopback, listening


def make_identity(folder):
    """The server's (certificate, key) and the system CA bundle with the test CA added."""
    maker = CertificateMaker(str(folder), new_key=RSA_KEY)
    ca = maker.make_ca("ca", "scraper bench test CA")
    identity = maker.make_server("server", "DNS:localhost,IP:127.0.0.1", 2, "ca")
    return identity, write_bundle(ca, str(folder / "bundle.crt"))


def configuration(folder, pages, http_port, https_port, identity):
    listen = f"listen 127.0.0.1:{https_port} ssl;"
    if has_ipv6_loopback():  # localhost may resolve to ::1 first
        listen += f" listen [::1]:{https_port} ssl;"
    return f"""{"user root root;" if os.geteuid() == 0 else ""}
daemon off;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
events {{ worker_connections 64; }}
http {{
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log off;
    sendfile on;
    tcp_nopush on;
{temp_paths(folder)}
    server {{ listen 127.0.0.1:{http_port}; root {pages}; }}
    server {{
        {listen}
        server_name localhost;
        ssl_certificate {identity[0]};
        ssl_certificate_key {identity[1]};
        root {pages};
    }}
}}
"""


def die_with_parent():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG


class Nginx:
    """nginx serving the folder pages on its CPUs; bases maps "http" and "https" to URLs."""

    def __init__(self, folder, pages, cpus):
        folder.mkdir(parents=True)
        self.folder = folder
        self.identity, self.bundle = make_identity(folder / "tls")
        http_port, https_port = free_port(), free_port()
        self.bases = {"http": f"http://127.0.0.1:{http_port}/",
                      "https": f"https://localhost:{https_port}/"}
        config = folder / "nginx.conf"
        config.write_text(configuration(folder, pages, http_port, https_port, self.identity))
        allowed = os.sched_getaffinity(0)
        os.sched_setaffinity(0, cpus or allowed)
        try:
            self.process = subprocess.Popen(
                [nginx_program(), "-p", str(folder), "-e", str(folder / "error.log"), "-c",
                 str(config)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=die_with_parent)
        finally:
            os.sched_setaffinity(0, allowed)
        for _ in range(500):
            if listening(http_port) and listening(https_port):
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        self.stop()
        raise RuntimeError(f"nginx did not start: see {folder}/error.log")

    def stop(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)  # the worker as well
        except ProcessLookupError:
            pass
        self.process.wait(timeout=10)
