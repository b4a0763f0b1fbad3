# SPDX-License-Identifier: Apache-2.0
"""The nginx that serves the corpus on loopback over HTTP and HTTPS, stopped whatever happens."""

import ctypes
import os
import signal
import socket
import subprocess
import time

from nginx_support import nginx_program, temp_paths
from ports import free_port, has_ipv6_loopback

from .log import log


def kill_parent_death():
    # nginx goes when this script goes, even when it is killed outright.
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_pdeathsig = 1
    libc.prctl(pr_set_pdeathsig, signal.SIGTERM, 0, 0, 0)


def child_setup(cpus):
    """What the nginx child does before it starts: die with this script, keep to its CPUs."""
    def setup():
        kill_parent_death()
        if cpus:
            os.sched_setaffinity(0, cpus)  # off the CPUs of the measured runs
    return setup


def tls_server(port, pages_dir, identity):
    certificate, key = identity
    listen = f"listen 127.0.0.1:{port} ssl;"
    if has_ipv6_loopback():
        # localhost may resolve to ::1 first on another machine.
        listen += f"\n        listen [::1]:{port} ssl;"
    return f"""
    server {{
        {listen}
        server_name localhost;
        ssl_certificate {certificate};
        ssl_certificate_key {key};
        root {pages_dir};
    }}"""


def configuration(folder, http_port, pages_dir, tls):
    user = "user root root;" if os.geteuid() == 0 else ""
    temp = temp_paths(folder).strip()
    return f"""{user}
daemon off;
worker_processes 1;
pid {folder}/nginx.pid;
lock_file {folder}/nginx.lock;
error_log {folder}/error.log warn;
events {{
    worker_connections 256;
}}
http {{
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 5;
    {temp}
    server {{
        listen 127.0.0.1:{http_port};
        root {pages_dir};
    }}{tls}
}}
"""


class Nginx:
    def __init__(self, folder, pages_dir, identity, cpus=None):
        """identity: the HTTPS server's (certificate, key) paths, or None for HTTP alone."""
        self.folder = folder
        self.cpus = cpus
        self.process = None
        folder.mkdir(parents=True)
        self.http_port = free_port()
        self.https_port = free_port()
        tls = "" if identity is None else tls_server(self.https_port, pages_dir, identity)
        self.config = folder / "nginx.conf"
        self.config.write_text(configuration(folder, self.http_port, pages_dir, tls))

    def start(self, timeout):
        self.process = subprocess.Popen(
            [nginx_program(), "-p", str(self.folder), "-e", str(self.folder / "error.log"), "-c",
             str(self.config)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(self.folder / "stderr.log", "wb"), start_new_session=True,
            preexec_fn=child_setup(self.cpus))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("nginx exited at start: " + self.errors())
            try:
                socket.create_connection(("127.0.0.1", self.http_port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("nginx did not start listening in time: " + self.errors())

    def errors(self):
        text = ""
        for name in ("stderr.log", "error.log"):
            path = self.folder / name
            if path.exists():
                text += path.read_text(errors="replace")
        return text.strip()[-2000:]

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        try:
            self.process.terminate()
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)  # the workers as well
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            log("nginx did not stop")
