# SPDX-License-Identifier: Apache-2.0
"""A program compiled with a standard older than C++20 stops at the first installed header it
includes, with one message that says so: every installed header, alone, with each compiler at
hand, gives the one #error of scraper/base/export.h, and the compile ends there instead of going
on into code the older standard cannot read. (test_install.py compiles the same headers with
C++20.)"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from install_support import BUILD, installed_headers, run  # noqa: E402

MESSAGE = "the scraper libraries need C++20: compile with -std=c++20 or later"
COMPILERS = [c for c in ["g++", "clang++-16"] if shutil.which(c)]
# What a diagnostic line of GCC or Clang starts with: "file:line:column: error: ...".
DIAGNOSTIC = re.compile(r"^\S+:\d+:\d+: (fatal error|error|warning): (.*)$")


def diagnostics(output):
    """(severity, text) of every diagnostic line of a compiler's output."""
    return [m.groups() for m in map(DIAGNOSTIC.match, output.splitlines()) if m]


class OlderStandard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(BUILD, "cmake_install.cmake")):
            raise unittest.SkipTest("the tool was not built in a CMake build folder: " + BUILD)
        if not COMPILERS:
            raise unittest.SkipTest("neither g++ nor clang++ is installed (tools/install-deps)")
        cls.scratch = tempfile.mkdtemp(prefix="scraper-older-standard-")
        cls.include = os.path.join(cls.scratch, "prefix", "include")
        run(["cmake", "--install", BUILD, "--prefix", os.path.join(cls.scratch, "prefix"),
             "--component", "dev"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def compile_with(self, compiler, header):
        """Whether a C++17 source that includes header compiled, and the compiler's output."""
        result = subprocess.run([compiler, "-std=c++17", "-fsyntax-only", "-I" + self.include,
                                 "-x", "c++", "-"], input=("#include <%s>\n" % header).encode(),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        return result.returncode == 0, result.stdout.decode(errors="replace")

    def test_each_installed_header_stops_at_one_message(self):
        headers = installed_headers(self.include)
        self.assertIn("scraper/base/export.h", headers)
        self.assertIn("scraper/version.h", headers)
        jobs = [(compiler, header) for compiler in COMPILERS for header in headers]
        # A few jobs only: the other tests of the suite run at the same time.
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            results = list(pool.map(lambda job: self.compile_with(*job), jobs))
        for (compiler, header), (compiled, output) in zip(jobs, results):
            with self.subTest(compiler=compiler, header=header):
                self.assertFalse(compiled, output)
                found = diagnostics(output)
                # The #error, then the missing file that makes the compiler stop, and nothing
                # else: no diagnostic of the header's own code.
                self.assertEqual(len(found), 2, output)
                self.assertEqual(found[0][0], "error", output)
                self.assertIn(MESSAGE, found[0][1])
                self.assertEqual(found[1][0], "fatal error", output)
                self.assertIn("C++20 is needed", found[1][1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
