# SPDX-License-Identifier: Apache-2.0
"""One measured run: a program on a CPU of its own, its output into a reader on another CPU.

The harness pins itself before each start, so the children inherit their CPU with no wrapper
that stays between them. The program is started and timed by bench/run_pinned.cpp: the wall
time runs from its start to its exit, when it has handed its last byte to the pipe, and the
peak memory is its maximum resident set size; the reader's exit is not waited for on the clock.
"""

import dataclasses
import os
import subprocess
import tempfile

from certificates import SYSTEM_BUNDLE


@dataclasses.dataclass
class Run:
    wall: float = 0.0  # seconds, or the time the program reported itself ("... phase:")
    peak_kb: int = 0
    status: str = "ok"  # ok, or what went wrong
    counted: int = None  # what the reader printed: bytes read, or lines for `wc -l`
    round: int = 0  # runs of one round ran next to one another


def in_namespace(bundle, argv):
    """argv run where the system CA bundle reads as bundle (needs root)."""
    script = f'mount --bind "$0" {SYSTEM_BUNDLE} && exec "$@"'
    return ["unshare", "-m", "sh", "-c", script, str(bundle), *argv]


def start(argv, cpu, **kwargs):
    if cpu is not None:
        os.sched_setaffinity(0, {cpu})
    return subprocess.Popen(argv, **kwargs)


def reported_time(stderr):
    """The time a floor program reports for the part it measures ("write phase: S s" or
    "receive phase: S s")."""
    for line in stderr.splitlines():
        if line.startswith((b"write phase:", b"receive phase:")):
            return float(line.split()[2])
    return None


def run(runner, argv, placement, reader, timeout, stdin=b"", self_timed=False, record=None):
    """Runs argv with stdin on placement.program through runner (bench/run_pinned.cpp), its
    output into reader on placement.reader, or into the file record without a reader."""
    allowed = os.sched_getaffinity(0)
    feed, feed_write = os.pipe()
    os.write(feed_write, stdin)  # a URL line: far less than a pipe holds
    os.close(feed_write)
    sink = None
    with tempfile.TemporaryDirectory() as folder:
        report, errors = os.path.join(folder, "report"), open(os.path.join(folder, "err"), "wb+")
        try:
            if record is None:
                sink_in, out = os.pipe()
                sink = start(reader, placement.reader, stdin=sink_in, stdout=subprocess.PIPE)
                os.close(sink_in)
            else:
                out = os.open(record, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            program = start([runner, report, str(int(timeout)), *argv], placement.program,
                            stdin=feed, stdout=out, stderr=errors)
        finally:
            os.sched_setaffinity(0, allowed)
            os.close(feed)
            os.close(out)
        program.wait(timeout + 30)
        counted = sink.communicate(timeout=30)[0].split() if sink is not None else []
        wall, peak_kb, status = open(report).read().split()
        errors.seek(0)
        stderr = errors.read()
        errors.close()
    result = Run(float(wall), int(peak_kb), counted=int(counted[0]) if counted else None)
    if status != "0":
        last = stderr.decode(errors="replace").strip().splitlines()[-1:] or [""]
        result.status = f"{status}: {last[0][:100]}" if status != "timeout" else status
    elif self_timed:
        result.wall = reported_time(stderr)
        if result.wall is None:
            result.status = "no phase time reported"
    return result


@dataclasses.dataclass
class Placement:
    program: int = None  # the measured program's CPU; None when nothing is pinned
    reader: int = None  # the pipe reader's CPU
    rest: set = None  # the server's CPUs

    def describe(self):
        if self.program is None:
            return "Nothing pinned (fewer than three CPUs)"
        return (f"The measured program on CPU {self.program}, the pipe's reader on CPU "
                f"{self.reader}, nginx on the {len(self.rest)} others")


def siblings(cpu):
    """The CPUs that share a core with this one, itself included."""
    try:
        text = open(f"/sys/devices/system/cpu/cpu{cpu}/topology/thread_siblings_list").read()
    except OSError:
        return {cpu}
    found = set()
    for part in text.strip().split(","):
        low, _, high = part.partition("-")
        found.update(range(int(low), int(high or low) + 1))
    return found


def choose_cpus():
    """The two highest CPUs this process may use, on two cores where it can; the highest since
    the first ones tend to take more of the machine's interrupts."""
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 3:
        return Placement(rest=set(allowed))
    program = allowed[-1]
    reader = ([c for c in allowed[:-1] if c not in siblings(program)] or allowed[:-1])[-1]
    return Placement(program, reader, set(allowed) - {program, reader})
