# SPDX-License-Identifier: Apache-2.0
"""The prompt, the input line and the failure report of the built tool."""
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e import TOOL, run_tool  # noqa: E402


def wait_until_reading(pid, seconds=10):
    """Waits until the process sits in read(2), so that a signal meets it inside readLine."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/syscall") as f:
                if f.read().split()[0] == "0":  # read on x86-64
                    return
        except (OSError, IndexError):
            pass
        time.sleep(0.01)


class Console(unittest.TestCase):
    def test_empty_input_reports_eof(self):
        result = run_tool(b"")
        self.assertEqual(result.stdout, b"URL:\n")
        self.assertEqual(result.returncode, 1)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(lines[-1], "Error: unhandled exception: EOF reached [EOFError]")
        self.assertGreaterEqual(len(lines), 3)
        self.assertRegex(lines[0], r"^main\.cpp\(\d+\) +main$")
        self.assertRegex(lines[-2], r"^console\.cpp\(\d+\) +readLine$")

    def test_line_forms(self):
        long_line = b"x" * 10000
        cases = [
            ("crlf", b"abc\r\n", b"abc"),
            ("no line feed", b"abc", b"abc"),
            ("ten thousand bytes", long_line + b"\n", long_line),
            ("second line ignored", b"first\nsecond\n", b"first"),
            ("empty line", b"\n", b""),
        ]
        for name, given, url in cases:
            with self.subTest(name):
                result = run_tool(given)
                self.assertTrue(result.stdout.startswith(b"URL:\ngiven url is: " + url + b"\n"),
                                result.stdout[:200])
                self.assertNotIn(b"second", result.stdout)
                self.assertNotIn(b"second", result.stderr)

    def test_arguments_are_ignored(self):
        result = subprocess.run([TOOL, "--help", "http://ignored/"], input=b"",
                                capture_output=True, timeout=60)
        self.assertEqual(result.stdout, b"URL:\n")
        self.assertEqual(result.returncode, 1)

    def test_closed_standard_output_changes_nothing(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = subprocess.run([TOOL], input=b"", stdout=write_end, stderr=subprocess.PIPE,
                                    timeout=60)
        finally:
            os.close(write_end)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.endswith(
            b"Error: unhandled exception: EOF reached [EOFError]\n"))

    def test_interrupt_at_the_prompt(self):
        proc = subprocess.Popen([TOOL], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            self.assertEqual(proc.stdout.readline(), b"URL:\n")
            wait_until_reading(proc.pid)
            proc.send_signal(signal.SIGINT)
            _, err = proc.communicate(timeout=60)
        finally:
            proc.kill()
        self.assertEqual(proc.returncode, -signal.SIGINT)
        lines = err.decode().splitlines()
        self.assertEqual(lines[0], "Traceback (most recent call last)")
        self.assertEqual(lines[-1], "SIGINT: Interrupted by Ctrl-C.")
        self.assertTrue(any(line.endswith(" readLine") for line in lines))


if __name__ == "__main__":
    unittest.main()
