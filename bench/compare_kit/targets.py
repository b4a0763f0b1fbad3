# SPDX-License-Identifier: Apache-2.0
"""The targets of each page: the tool's time against its floors, its memory, and its output."""

import dataclasses

from .output import PREAMBLE_LINES, body_digest
from .stats import floor_of, paired
from .units import fmt_delta_ms, fmt_mb, fmt_times, plural

# Per page, its time targets: ("within", factor), at most that many times the floor, or
# ("above", ms), at most that many milliseconds above it.
WITHIN = ("within", 1.15)
TIME_TARGETS = {
    "typical": [WITHIN, ("above", 5)],
    "typical-https": [WITHIN, ("above", 10)],
    "largest": [WITHIN],
    "all": [WITHIN],
    "all-3.5x": [WITHIN],
    "text-100mb": [WITHIN],
    # Deep nesting costs the tool little beyond its output, so these stay nearer the floor.
    "deep-1000": [("within", 1.10)],
    "deep-100000": [("within", 1.10)],
}
# Per page: the tool's peak memory at most this many times the size of the page.
MEMORY_TARGETS = {"all": 2.0, "all-3.5x": 2.0, "text-100mb": 2.5}


@dataclasses.dataclass
class Verdict:
    name: str
    met: bool
    detail: str = ""

    def state(self):
        return "met" if self.met else "not met"

    def text(self):
        return self.state() + (f" ({self.detail})" if self.detail else "")

    def line(self):
        return f"{self.name}: {self.text()}"


def mark(ok):
    return "met" if ok else "not met"


def tool_problem(tool):
    """Why the tool's figures cannot meet a target, or "" when they can."""
    state = tool.state()
    if state is not None:
        return state
    lines = tool.lines()
    if lines is None:
        return "output not counted"
    # Every page here has links, so a run that stops after the preamble went wrong.
    if lines <= PREAMBLE_LINES:
        return "incomplete output: no link printed"
    return ""


def time_target_label(target):
    kind, limit = target
    return f"≤ floor + {limit:g} ms" if kind == "above" else f"≤ {limit:.2f} × floor"


def within_floor(rows, factor):
    tool_time = rows[0].median()
    floor, _, _ = floor_of(rows)
    met = tool_time <= factor * floor
    detail = f"{tool_time / floor:.2f} × floor"
    pair = paired(rows)
    if pair is not None:
        detail += f"; paired by round {pair[1]:.2f} ×, {mark(pair[1] <= factor)}"
    return met, detail


def above_floor(rows, limit_ms):
    tool_time = rows[0].median()
    floor, _, _ = floor_of(rows)
    above = tool_time - floor
    met = above * 1000 <= limit_ms
    detail = fmt_delta_ms(above)
    pair = paired(rows)
    if pair is not None:
        detail += (f"; paired by round {fmt_delta_ms(pair[0])}, "
                   f"{mark(pair[0] * 1000 <= limit_ms)}")
    return met, detail


def time_verdict(target, rows):
    kind, limit = target
    if kind == "above":
        name = f"whole run at most {limit:g} ms above the floor"
    else:
        name = f"whole run within {limit:.2f} × floor"
    failed = tool_problem(rows[0])
    if failed:
        return Verdict(name, False, f"tool: {failed}")
    if floor_of(rows)[0] is None:
        return Verdict(name, False, "no floor")
    if kind == "above":
        return Verdict(name, *above_floor(rows, limit))
    return Verdict(name, *within_floor(rows, limit))


def memory_verdict(page, rows):
    if page.key not in MEMORY_TARGETS:
        return None
    limit_kb = MEMORY_TARGETS[page.key] * page.size / 1024
    name = f"peak memory at most {MEMORY_TARGETS[page.key]:.1f} × page ({fmt_mb(limit_kb)})"
    failed = tool_problem(rows[0])
    if failed:
        return Verdict(name, False, f"tool: {failed}")
    peak = rows[0].peak_kb()
    times = fmt_times(peak * 1024 / page.size)
    return Verdict(name, peak <= limit_kb, f"{fmt_mb(peak)}, {times} page")


def steady_output(rows, recorded_run):
    """The measured runs printed as many lines as the recorded one."""
    name = "same output lines in every run"
    failed = tool_problem(rows[0])
    if failed:
        return Verdict(name, False, f"tool: {failed}")
    if recorded_run is None or recorded_run.status != "ok":
        state = "not made" if recorded_run is None else recorded_run.status
        return Verdict(name, False, f"recorded run: {state}")
    seen = sorted({r.lines for r in rows[0].ok_runs()})
    if seen == [recorded_run.lines]:
        return Verdict(name, True, f"{recorded_run.lines:,} lines, recorded run and "
                       f"{plural(len(rows[0].ok_runs()), 'measured run')}")
    return Verdict(name, False, f"recorded {recorded_run.lines:,}, measured "
                   f"{', '.join(f'{n:,}' for n in seen)}")


def same_as_http(recorded, http_recorded):
    """The HTTPS run printed what the HTTP run of the same file printed, after the URL's echo."""
    name = "same output as over HTTP"
    if recorded is None or not recorded.exists() or not http_recorded.exists():
        return Verdict(name, False, "a recorded output is missing")
    lines, digest = body_digest(recorded)
    http_lines, http_digest = body_digest(http_recorded)
    if lines != http_lines:
        return Verdict(name, False, f"{lines:,} lines over HTTPS, {http_lines:,} over HTTP")
    if digest != http_digest:
        return Verdict(name, False, f"{lines:,} lines each, but they differ")
    return Verdict(name, True, f"{lines:,} lines each, alike after the echoed URL")


def verdicts(page, rows, recorded_run, recorded, http_recorded):
    """Every verdict of a page: its time targets first, in the order of TIME_TARGETS.

    http_recorded is the recorded output of the same file over HTTP, None when that page did
    not run.
    """
    result = [time_verdict(target, rows) for target in TIME_TARGETS[page.key]]
    memory = memory_verdict(page, rows)
    if memory is not None:
        result.append(memory)
    result.append(steady_output(rows, recorded_run))
    if page.scheme == "https" and http_recorded is not None:
        result.append(same_as_http(recorded, http_recorded))
    return result
