# SPDX-License-Identifier: Apache-2.0
"""The machine the figures come from: date, commit, processor, and the load seen during the runs."""

import datetime
import os
import platform
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
_HIGHEST_LOAD = [0.0]  # the 1-minute load average, highest seen before a run


def note_load():
    _HIGHEST_LOAD[0] = max(_HIGHEST_LOAD[0], os.getloadavg()[0])


def processor():
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown processor"


def commit():
    try:
        return subprocess.run(["git", "-C", str(ROOT), "describe", "--always", "--dirty"],
                              capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return ""


def describe_machine():
    load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
    return (f"{datetime.date.today().isoformat()}, commit {commit() or 'unknown'}, "
            f"{os.cpu_count()} cores ({processor()}), Linux {platform.release()}, load average "
            f"{load} at the end")


def busy_note():
    """A warning when the machine was busy during the runs, else ""."""
    cores = os.cpu_count() or 1
    if _HIGHEST_LOAD[0] <= cores / 2:
        return ""
    return (f"The machine was busy during this run (1-minute load average up to "
            f"{_HIGHEST_LOAD[0]:.1f} on {cores} cores): figures near a limit may fall on either "
            "side of it from one run to the next; the paired figures compare runs made next to "
            "one another.")
