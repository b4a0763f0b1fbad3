# SPDX-License-Identifier: Apache-2.0
"""Statistics over measured runs: medians, quartiles, the floor of a page, paired rounds."""

import statistics


def median_wall(runs):
    return statistics.median(r.wall for r in runs) if runs else None


def quartiles(runs):
    """The first and third quartiles of the wall times, from four runs on."""
    walls = [r.wall for r in runs]
    if len(walls) < 4:
        return None
    q1, _, q3 = statistics.quantiles(walls, n=4)
    return q1, q3


def row_of(rows, kind):
    return next(r for r in rows if r.kind == kind)


def floor_of(rows):
    """The floor of a page and its two parts: the floor writer's writes and the start-up."""
    writer = row_of(rows, "floor").median()
    startup = row_of(rows, "startup").median()
    if writer is None or startup is None:
        return None, writer, startup
    return writer + startup, writer, startup


def paired(rows):
    """The tool against the floor round by round: median difference and ratio, and the count.

    The runs of one round ran next to one another, so a burst of load elsewhere on the
    machine weighs on all three of them alike.
    """

    def by_round(row):
        return {r.round: r.wall for r in row.ok_runs()}

    tool, writer, startup = (by_round(row_of(rows, k)) for k in ("tool", "floor", "startup"))
    common = sorted(set(tool) & set(writer) & set(startup))
    if not common:
        return None
    floors = [writer[k] + startup[k] for k in common]
    return (statistics.median(tool[k] - f for k, f in zip(common, floors)),
            statistics.median(tool[k] / f for k, f in zip(common, floors)), len(common))
