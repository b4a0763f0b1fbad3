# SPDX-License-Identifier: Apache-2.0
"""Where the runs go: the measured program and the pipe's reader each on a CPU of its own.

Two fixed CPUs keep the scheduler from moving either of them mid-run, or putting both on one
CPU, which would make the writes wait for the reader to get its turn. nginx goes on the others.
"""

import dataclasses
import os
import shutil
from pathlib import Path


@dataclasses.dataclass
class Placement:
    program: int = None  # CPU of the measured program, None when nothing is pinned
    reader: int = None  # CPU of the pipe's reader
    rest: set = None  # the CPUs left for the server, None when there are none
    why_not: str = ""  # why nothing is pinned

    def pinned(self):
        return self.program is not None

    def program_prefix(self):
        return ["taskset", "-c", str(self.program)] if self.pinned() else []

    def reader_prefix(self):
        return ["taskset", "-c", str(self.reader)] if self.pinned() else []

    def describe(self):
        if not self.pinned():
            return f"no CPU pinning ({self.why_not})"
        server = "" if not self.rest else ", nginx on the other CPUs"
        return (f"the measured program on CPU {self.program} and the pipe's reader on CPU "
                f"{self.reader} (taskset){server}")


def siblings(cpu):
    """The CPUs that share a core with this one, itself included."""
    path = Path(f"/sys/devices/system/cpu/cpu{cpu}/topology/thread_siblings_list")
    try:
        found = set()
        for part in path.read_text().strip().split(","):
            low, _, high = part.partition("-")
            found.update(range(int(low), int(high or low) + 1))
        return found
    except (OSError, ValueError):
        return {cpu}


def choose():
    """The two highest CPUs this process may use, on two different cores where there are two.

    The highest ones, since the first CPUs tend to take more of the machine's interrupts.
    """
    if not shutil.which("taskset"):
        return Placement(why_not="taskset is missing")
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 2:
        return Placement(why_not="fewer than two CPUs available")
    program = allowed[-1]
    others = [c for c in allowed[:-1] if c not in siblings(program)] or allowed[:-1]
    reader = others[-1]
    rest = set(allowed) - {program, reader}
    return Placement(program, reader, rest or None)
