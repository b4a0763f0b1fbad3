# SPDX-License-Identifier: Apache-2.0
"""One measured run: a pipeline into a sink, its wall time, peak memory, exit and output lines.

Every child runs in its own process group under a watchdog, so that a time limit or a signal
ends all of them.
"""

import dataclasses
import os
import signal
import subprocess
import threading
import time

from certificates import SYSTEM_BUNDLE

from .output import count_lines

TIME = "/usr/bin/time"


@dataclasses.dataclass
class Stage:
    argv: list
    stdin_data: bytes = None  # fed through a pipe filled beforehand, as `printf ... |` does
    verify: bool = False  # checks certificates: run inside the namespace that trusts the test CA
    # Reports on standard error the time of its writes alone ("write phase: SECONDS s"), which
    # then stands for the run's wall time.
    self_timed: bool = False


@dataclasses.dataclass
class Run:
    wall: float = 0.0
    process_wall: float = None  # the whole process, when wall is a time it reported itself
    rss_kb: int = 0
    lines: int = None
    status: str = "ok"  # ok, timeout, failed
    detail: str = ""
    round: int = -1  # of schedule.measure(); runs of one round ran next to one another

    def whole(self):
        """The wall time of the whole run, what it costs the comparison to make."""
        return self.wall if self.process_wall is None else self.process_wall


ACTIVE_GROUPS = set()


def kill_active():
    for pgid in list(ACTIVE_GROUPS):
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def last_line(path):
    try:
        lines = [line for line in path.read_text(errors="replace").splitlines() if line.strip()]
    except OSError:
        return ""
    return lines[-1].strip()[:160] if lines else ""


WRITE_PHASE = "write phase:"


def reported_write_phase(path):
    try:
        for line in path.read_text(errors="replace").splitlines():
            if line.startswith(WRITE_PHASE):
                return float(line[len(WRITE_PHASE):].split()[0])
    except (OSError, ValueError, IndexError):
        pass
    return None


def parse_rss(path):
    try:
        for line in path.read_text(errors="replace").splitlines():
            if "Maximum resident set size" in line:
                return int(line.rsplit(":", 1)[1])
    except (OSError, ValueError):
        pass
    return 0


class Pipeline:
    """The processes of one run: the sink, then the stages, each under /usr/bin/time -v."""

    def __init__(self, work_dir, wrap, placement):
        self.work_dir = work_dir
        self.wrap = wrap
        self.placement = placement
        self.sink = None
        self.sink_write = None
        self.processes = []
        self.time_files = []
        self.error_files = []

    def start_sink(self, argv, out_path):
        sink_read, self.sink_write = os.pipe()
        with open(out_path, "wb") as sink_stdout:
            self.sink = subprocess.Popen(self.placement.reader_prefix() + argv, stdin=sink_read,
                                         stdout=sink_stdout, stderr=subprocess.DEVNULL,
                                         start_new_session=True)
        os.close(sink_read)
        ACTIVE_GROUPS.add(self.sink.pid)

    def start_stages(self, stages):
        previous_out = None
        for index, stage in enumerate(stages):
            stdin = self.stdin_of(stage, previous_out)
            last = index == len(stages) - 1
            if last:
                stdout, previous_out = self.sink_write, None
                self.sink_write = None  # closed below, once the stage holds it
            else:
                previous_out, stdout = os.pipe()
            try:
                self.start_stage(index, stage, stdin, stdout)
            finally:
                os.close(stdin)
                os.close(stdout)

    @staticmethod
    def stdin_of(stage, previous_out):
        if stage.stdin_data is not None:
            stdin, feed = os.pipe()
            os.write(feed, stage.stdin_data)
            os.close(feed)
            return stdin
        if previous_out is not None:
            return previous_out
        return os.open(os.devnull, os.O_RDONLY)

    def start_stage(self, index, stage, stdin, stdout):
        time_file = self.work_dir / f"time{index}.txt"
        error_file = self.work_dir / f"stderr{index}.txt"
        time_file.unlink(missing_ok=True)  # a killed run leaves none of its own
        self.time_files.append(time_file)
        self.error_files.append(error_file)
        with open(error_file, "wb") as stderr:
            argv = [TIME, "-v", "-o", str(time_file), *self.wrap(stage)]
            process = subprocess.Popen(self.placement.program_prefix() + argv,
                                       stdin=stdin, stdout=stdout, stderr=stderr,
                                       start_new_session=True)
        self.processes.append(process)
        ACTIVE_GROUPS.add(process.pid)

    def reap(self):
        for process in self.processes + ([self.sink] if self.sink else []):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
            ACTIVE_GROUPS.discard(process.pid)
        if self.sink_write is not None:
            os.close(self.sink_write)
            self.sink_write = None

    def failure(self, stages):
        """What went wrong, or "" when every stage exited with 0.

        The last stage first: an early one mostly fails because a later one stopped reading.
        """
        for index, process in reversed(list(enumerate(self.processes))):
            if process.returncode != 0:
                name = os.path.basename(stages[index].argv[0])
                return f"{name} exit {process.returncode}: {last_line(self.error_files[index])}"
        return ""


class Runner:
    def __init__(self, work_dir, bundle, placement):
        self.work_dir = work_dir
        self.bundle = bundle
        self.placement = placement
        work_dir.mkdir(parents=True, exist_ok=True)

    def wrap(self, stage):
        if stage.verify and self.bundle is not None:
            script = 'mount --bind "$0" ' + SYSTEM_BUNDLE + ' && exec "$@"'
            return ["unshare", "-m", "sh", "-c", script, str(self.bundle), *stage.argv]
        return list(stage.argv)

    def run(self, stages, timeout, record=None):
        """Runs the stages as one pipeline into a sink and returns the measured run.

        The sink (`wc -l`, or `cat` into `record`) starts before the clock does; each stage
        runs under /usr/bin/time -v for its peak memory, on the program's CPU while the sink
        is on the reader's. The wall time runs from just before the first stage starts to the
        exit of the last one, or is the time a self-timed stage reported.
        """
        pipeline = Pipeline(self.work_dir, self.wrap, self.placement)
        fired = threading.Event()

        def expire():
            fired.set()
            kill_active()

        watchdog = threading.Timer(timeout, expire)
        sink_out = self.work_dir / "sink.out"
        try:
            if record is not None:
                pipeline.start_sink(["cat"], record)
            else:
                pipeline.start_sink(["wc", "-l"], sink_out)
            watchdog.start()
            start = time.perf_counter()
            pipeline.start_stages(stages)
            # Blocking waits keep the clock exact; the watchdog ends them on a timeout. The last
            # stage has handed its last byte to the pipe when it exits, so the clock stops
            # there and the sink's own exit is not counted.
            for process in pipeline.processes:
                process.wait()
            wall = time.perf_counter() - start
            pipeline.sink.wait()
        except OSError as error:
            kill_active()
            return Run(status="failed", detail=f"could not start: {error}")
        finally:
            watchdog.cancel()
            pipeline.reap()
        if fired.is_set():
            return Run(wall=wall, status="timeout", detail=f"over {timeout:g} s")
        result = Run(wall=wall, rss_kb=max(parse_rss(f) for f in pipeline.time_files))
        result.detail = pipeline.failure(stages)
        if not result.detail:
            result.detail = take_reported_time(result, stages, pipeline.error_files)
        if result.detail:
            result.status = "failed"
        result.lines = count_lines(record) if record is not None else sink_lines(sink_out)
        return result


def take_reported_time(result, stages, error_files):
    """Puts a self-timed stage's own time in place of the wall time; gives what went wrong."""
    for stage, error_file in zip(stages, error_files):
        if stage.self_timed:
            reported = reported_write_phase(error_file)
            if reported is None:
                return f"{os.path.basename(stage.argv[0])}: no write phase reported"
            result.process_wall, result.wall = result.wall, reported
    return ""


def sink_lines(path):
    try:
        return int(path.read_text().split()[0])
    except (OSError, ValueError, IndexError):
        return None
