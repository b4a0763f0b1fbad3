# SPDX-License-Identifier: Apache-2.0
"""The report: its opening text, the summary table, one table per page and the harness table."""

from .stats import floor_of, paired, row_of
from .targets import MEMORY_TARGETS, TIME_TARGETS, time_target_label, tool_problem
from .units import (cell, fmt_delta_ms, fmt_mb, fmt_ms, fmt_range, fmt_ratio, fmt_times,
                    plural)


def opening(machine_line, args, quick_seconds, slow_seconds, placement):
    return (f"{machine_line}; median of {args.runs} runs after a warm-up ({args.quick_runs} for "
            f"runs under {quick_seconds:g} s, fewer for runs over {slow_seconds:g} s), time "
            f"limit {args.timeout:g} s; {placement.describe()}. The tool and its floors run "
            "side by side, round by round. Output goes into a pipe (`wc -l`); peak memory is "
            "/usr/bin/time -v's maximum resident set size. The floor is the output floor plus "
            "the start-up floor. The output floor is the time `floor_writer` takes to write the "
            "tool's recorded output with one write per printed item, as the tool does (an "
            "element's text form, however many lines it spans, or \"found key\"); it reads "
            "that output into memory first and times its writes alone, so the floor holds one "
            "process start, the start-up floor's, as the tool's run does. Paired by round: the "
            "median, over the rounds, of the tool's run against the two floor runs made right "
            "after it; the middle half is the range from the first to the third quartile of the "
            "runs.")


def targets_label(page):
    return "; ".join(time_target_label(t) for t in TIME_TARGETS[page.key])


def memory_cells(page, tool, verdicts):
    """Peak memory, peak memory against the page, and the memory target with its verdict."""
    kb = tool.peak_kb()
    if kb is None:
        return "", "", ""
    target = ""
    if page.key in MEMORY_TARGETS:
        factor = MEMORY_TARGETS[page.key]
        state = next(v.state() for v in verdicts if v.name.startswith("peak memory"))
        target = f"≤ {factor:.1f} × page ({fmt_mb(factor * page.size / 1024)}): {state}"
    return fmt_mb(kb), fmt_times(kb * 1024 / page.size), target


def summary_table(results, skipped):
    """One line per page: the tool against its floor and its time targets, and its memory.

    results holds (page, rows, verdicts) with the time verdicts first; skipped holds (page,
    reason).
    """
    out = ["| page | tool | floor | tool / floor | paired by round | time target | verdict "
           "| peak memory | memory / page | memory target |",
           "| --- | ---: | ---: | ---: | ---: | --- | --- | ---: | ---: | --- |"]
    for page, rows, verdicts in results:
        out.append(summary_line(page, rows, verdicts))
    for page, reason in skipped:
        out.append(f"| {cell(page.title)} | skipped | | | | {targets_label(page)} | "
                   f"{cell(reason)} | | | |")
    return out


def summary_line(page, rows, verdicts):
    tool = rows[0]
    name = f"{page.title} ({page.size:,} bytes)"
    time_verdicts = verdicts[:len(TIME_TARGETS[page.key])]
    problem = tool_problem(tool)
    floor, _, _ = floor_of(rows)
    if problem or floor is None:
        states = "; ".join(v.text() for v in time_verdicts)
        return (f"| {cell(name)} | {cell(problem or fmt_ms(tool.median()))} | "
                f"{'n/a' if floor is None else fmt_ms(floor)} | | | {targets_label(page)} "
                f"| {cell(states)} | | | |")
    tool_time = tool.median()
    against = f"{tool_time / floor:.2f} ×, {fmt_delta_ms(tool_time - floor)}"
    pair = paired(rows)
    by_round = "" if pair is None else f"{pair[1]:.2f} ×, {fmt_delta_ms(pair[0])}"
    states = "; ".join(v.state() for v in time_verdicts)
    memory = " | ".join(memory_cells(page, tool, verdicts))
    return (f"| {cell(name)} | {fmt_ms(tool_time)} | {fmt_ms(floor)} | {against} | {by_round} "
            f"| {targets_label(page)} | {states} | {memory} |")


def page_table(page, rows):
    tool = rows[0]
    out = [f"#### {page.title} ({page.size:,} bytes, {page.scheme.upper()})", "",
           "| program | median wall | middle half | × tool | peak memory | × tool | output lines "
           "| runs | note |",
           "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |"]
    out += [row_line(row, tool) for row in rows]
    out += ["", floor_line(rows)]
    return out


def row_line(row, tool):
    state = row.state()
    note = row.note()
    if row is tool and state is None:
        note = tool_problem(tool) or note
    if state is not None:
        return f"| {cell(row.name)} | {state} | | | | | | {len(row.runs)} | {cell(note)} |"
    wall, kb, lines = row.median(), row.peak_kb(), row.lines()
    return (f"| {cell(row.name)} | {fmt_ms(wall)} | {fmt_range(row.middle_half())} | "
            f"{fmt_ratio(wall, tool.median())} | {fmt_mb(kb)} | {fmt_ratio(kb, tool.peak_kb())} "
            f"| {'' if lines is None else f'{lines:,}'} | {len(row.ok_runs())} | {cell(note)} |")


def floor_line(rows):
    floor, writer, startup = floor_of(rows)
    if floor is None:
        return "Floor: n/a (a floor program did not run)."
    line = (f"Floor: {fmt_ms(floor)} (output floor {fmt_ms(writer)} + start-up floor "
            f"{fmt_ms(startup)}).")
    whole = row_of(rows, "floor").median_process()
    if whole is not None:
        line += (f" The floor writer's whole run, its start and reading included, took "
                 f"{fmt_ms(whole)}.")
    tool_time = row_of(rows, "tool").median()
    if tool_time is None:
        return line
    line += (f" Tool: {fmt_ms(tool_time)} = {tool_time / floor:.2f} × floor, "
             f"{fmt_delta_ms(tool_time - floor)}.")
    pair = paired(rows)
    if pair is not None:
        line += (f" Paired by round ({plural(pair[2], 'round')}): {pair[1]:.2f} ×, "
                 f"{fmt_delta_ms(pair[0])}.")
    return line


def harness_table(harness):
    out = ["#### Harness overhead (an empty run, as the rows above are measured)", "",
           "| run | median wall | peak memory | runs |", "| --- | ---: | ---: | ---: |"]
    for row in harness:
        if row.median() is None:
            out.append(f"| {row.name} | {row.state()} | | {len(row.runs)} |")
        else:
            out.append(f"| {row.name} | {fmt_ms(row.median())} | {fmt_mb(row.peak_kb())} | "
                       f"{len(row.ok_runs())} |")
    return out
