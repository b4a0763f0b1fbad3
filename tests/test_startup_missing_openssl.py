# SPDX-License-Identifier: Apache-2.0
"""Start-up of the built tool without the OpenSSL library files, and the library's loading in
a program of its own (the probe) that goes on after it fails.

The files are hidden by bind-mounting /dev/null over them in a private mount namespace, which
needs `unshare` and root or user namespaces; the tests skip with the reason where that is not
possible.
"""
import glob
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from mount_namespace import bind, in_namespace, namespace_problem, run_in_namespace  # noqa: E402

CRYPTO_PATTERN = ("libcrypto.so(.3|.1.1|.1.0.2|.1.0.1|.1.0.0|.0.9.9|.0.9.8|.48|.47|.46|.45|.44|"
                  ".43|.41|.39|.38|.10|)")
SSL_PATTERN = ("libssl.so(.3|.1.1|.1.0.2|.1.0.1|.1.0.0|.0.9.9|.0.9.8|.48|.47|.46|.45|.44|.43|.41|"
               ".39|.38|.10|)")
LIBRARY_FOLDERS = ["/lib", "/lib64", "/usr/lib", "/usr/lib64", "/usr/local/lib"]


def library_files(stem):
    """The real files behind every name the dynamic loader could find for stem ("libssl")."""
    found = set()
    for folder in LIBRARY_FOLDERS:
        # The folders themselves and their multiarch subfolders, where the loader looks.
        for pattern in [stem + ".so*", "*/" + stem + ".so*"]:
            for path in glob.glob(os.path.join(folder, pattern)):
                if os.path.isfile(path):
                    found.add(os.path.realpath(path))
    # ldconfig lives in /sbin, which an ordinary user's PATH often lacks.
    ldconfig = shutil.which("ldconfig", path=os.pathsep.join([os.environ.get("PATH", ""),
                                                              "/usr/sbin", "/sbin"]))
    if ldconfig is None:
        return sorted(found)
    listing = subprocess.run([ldconfig, "-p"], capture_output=True, text=True)
    for line in listing.stdout.splitlines():
        name, _, path = line.strip().partition(" => ")
        if name.startswith(stem + ".so") and os.path.isfile(path):
            found.add(os.path.realpath(path))
    return sorted(found)


def run_hiding(files, stdin_bytes):
    """Runs the tool with /dev/null bound over each file."""
    return run_in_namespace([bind("/dev/null", f) for f in files], stdin_bytes)


class MissingOpenSsl(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problem = namespace_problem()
        if problem:
            raise unittest.SkipTest(problem)
        cls.crypto = library_files("libcrypto")
        cls.ssl = library_files("libssl")
        if not cls.crypto or not cls.ssl:
            raise unittest.SkipTest("no OpenSSL library files found to hide")

    def check_load_failure(self, result, pattern):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, b"", "nothing, not even the prompt, is printed")
        lines = result.stderr.decode().split("\n")
        self.assertEqual(len(lines), 3, result.stderr)
        self.assertEqual(lines[0], "could not load: " + pattern)
        self.assertIn("SCRAPER_DEBUG_DLOPEN", lines[1])
        self.assertEqual(lines[2], "")

    def test_without_any_library(self):
        for url in [b"http://127.0.0.1:1/\n", b"https://localhost/\n"]:
            with self.subTest(url=url):
                result = run_hiding(self.crypto + self.ssl, url)
                self.check_load_failure(result, CRYPTO_PATTERN)

    def test_without_libssl(self):
        result = run_hiding(self.ssl, b"http://127.0.0.1:1/\n")
        self.check_load_failure(result, SSL_PATTERN)

    def test_hiding_nothing_reaches_the_prompt(self):
        # The same namespace recipe with the libraries in place: the failures above come from
        # the hidden files, not from the recipe.
        result = run_hiding([], b"")
        self.assertTrue(result.stdout.startswith(b"URL:\n"), result.stdout + result.stderr)


class LibraryWithoutOpenSsl(unittest.TestCase):
    """A program using the library, not the tool: loading raises, and the program goes on."""

    @classmethod
    def setUpClass(cls):
        cls.probe = os.environ.get("SCRAPER_TLS_PROBE")
        if not cls.probe:
            raise unittest.SkipTest("SCRAPER_TLS_PROBE does not name the probe program")
        MissingOpenSsl.setUpClass.__func__(cls)

    def run_probe(self, files):
        mounts = [bind("/dev/null", f) for f in files]
        return subprocess.run(in_namespace(mounts, [self.probe]), capture_output=True,
                              timeout=60)

    def test_loading_raises_each_time_and_the_caller_goes_on(self):
        for files, pattern in [(self.crypto + self.ssl, CRYPTO_PATTERN), (self.ssl, SSL_PATTERN)]:
            with self.subTest(pattern=pattern[:9]):
                result = self.run_probe(files)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                lines = result.stdout.decode().split("\n")
                self.assertEqual(len(lines), 6, result.stdout)
                for first, second in [(0, 1), (2, 3)]:
                    self.assertEqual(lines[first],
                                     "raised LibraryError: could not load: " + pattern)
                    self.assertIn("SCRAPER_DEBUG_DLOPEN", lines[second])
                self.assertEqual(lines[4:], ["went on", ""])

    def test_with_the_files_in_place_it_loads(self):
        result = self.run_probe([])
        self.assertEqual(result.stdout, b"loaded\nloaded\nwent on\n", result.stderr)


if __name__ == "__main__":
    unittest.main()
