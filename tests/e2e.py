# SPDX-License-Identifier: Apache-2.0
"""Shared helpers for the end-to-end tests: where the built tool is, and a run of it."""
import os
import subprocess

TOOL = os.environ.get("SCRAPER_BIN", os.path.join(os.path.dirname(__file__), "..", "build",
                                                  "scraper", "scraper"))


def run_tool(stdin_bytes, timeout=60, **kwargs):
    """Runs the tool with the given standard input; returns the CompletedProcess (bytes)."""
    return subprocess.run([TOOL], input=stdin_bytes, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, **kwargs)
