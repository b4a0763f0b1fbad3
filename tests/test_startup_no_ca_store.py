# SPDX-License-Identifier: Apache-2.0
"""Start-up of the built tool when none of the CA certificate locations is usable.

Every location is hidden under an empty tmpfs in a private mount namespace, which needs `unshare`
and root or user namespaces; the tests skip with the reason where that is not possible.
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from loopback_servers import ScriptedServer, response  # noqa: E402
from mount_namespace import (SYSTEM_BUNDLE, namespace_problem, run_in_namespace,  # noqa: E402
                             tmpfs)

# The top folders of the seven CA locations.
CA_FOLDERS = ["/etc/ssl", "/etc/pki", "/usr/share/ssl", "/data/data/com.termux",
              "/system/etc/security"]


def run_without_ca_store(stdin_bytes, env=None):
    existing = [f for f in CA_FOLDERS if os.path.isdir(f)]
    return run_in_namespace([tmpfs(f) for f in existing], stdin_bytes, env=env)


class NoCaStore(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problem = namespace_problem([tmpfs("/mnt")])
        if problem:
            raise unittest.SkipTest(problem)

    def check_reported_before_prompt(self, result):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, b"", "the prompt never appears")
        lines = result.stderr.decode().splitlines()
        self.assertEqual(lines[-1],
                         "Error: unhandled exception: No SSL/TLS CA certificates found. [IOError]")
        self.assertTrue(any(line.endswith(" getDefaultSSL") for line in lines), lines)

    def test_http_and_https_urls(self):
        for scheme in [b"http", b"https"]:
            with self.subTest(scheme=scheme):
                with ScriptedServer([response(b"<div><a href='/'>x</a></div>")]) as server:
                    url = scheme + b"://127.0.0.1:" + str(server.port).encode() + b"/\n"
                    result = run_without_ca_store(url)
                self.check_reported_before_prompt(result)
                self.assertEqual(server.connections, 0)

    def test_environment_points_nowhere(self):
        if not os.path.isfile(SYSTEM_BUNDLE):
            self.skipTest("no system CA bundle to offer through the environment")
        with tempfile.TemporaryDirectory() as folder:
            bundle = os.path.join(folder, "bundle.pem")
            shutil.copyfile(SYSTEM_BUNDLE, bundle)
            env = dict(os.environ, SSL_CERT_FILE=bundle, SSL_CERT_DIR=folder)
            result = run_without_ca_store(b"http://127.0.0.1:1/\n", env=env)
        self.check_reported_before_prompt(result)


if __name__ == "__main__":
    unittest.main()
