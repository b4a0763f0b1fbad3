# SPDX-License-Identifier: Apache-2.0
"""How often each row runs, and in which order: round by round, every row once per round."""

from . import machine
from .log import log
from .units import fmt_mb, fmt_ms

# Runs whose first try takes this long get fewer repetitions, so that the largest pages keep
# the whole comparison within a few minutes.
SLOW_SECONDS = 3.0
VERY_SLOW_SECONDS = 20.0
SLOW_RUNS = 3
# Runs this short get more repetitions, since their targets are a few milliseconds wide.
QUICK_SECONDS = 0.5


def planned_runs(first, runs, quick_runs):
    """How many measured runs a row gets after its first one, and whether that one counts."""
    whole = first.whole()
    if first.status == "timeout" or whole >= VERY_SLOW_SECONDS:
        return 1, True
    if whole >= SLOW_SECONDS:
        return min(SLOW_RUNS, runs), True
    return max(quick_runs if whole < QUICK_SECONDS else runs, runs), False


def log_run(page, row, round_index, result):
    label = f"{page.key:>13} | {row.name:<46} | run {round_index}"
    if result.status == "ok":
        whole = "" if result.process_wall is None else f" (whole run {fmt_ms(result.whole())})"
        log(f"{label}: {fmt_ms(result.wall)}{whole}, {fmt_mb(result.rss_kb)}, "
            f"{result.lines} lines")
    else:
        log(f"{label}: {result.status} {result.detail}")


def measure(pages_rows, runner, runs, quick_runs, timeout):
    """Runs the rows side by side, round by round, in the order given.

    The first run of a row decides how many follow: a quick one is a warm-up and `runs` (or
    `quick_runs` when it is very quick) measured runs follow; a slow one counts and at most
    SLOW_RUNS are made; a very slow one or a timeout is the only run.
    """
    for round_index in range(max(runs, quick_runs) + 1):
        for page, rows in pages_rows:
            for row in rows:
                if row.missing or row.done:
                    continue
                machine.note_load()
                result = runner.run(row.stages, timeout)
                result.round = round_index
                log_run(page, row, round_index, result)
                if round_index == 0:
                    row.planned, counts = planned_runs(result, runs, quick_runs)
                    if not counts:
                        continue  # warm-up
                row.runs.append(result)
                if len(row.runs) >= row.planned:
                    row.done = True
