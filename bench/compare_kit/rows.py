# SPDX-License-Identifier: Apache-2.0
"""The rows of a page: the tool and its floors, each a program run many times."""

import dataclasses
import statistics

from . import stats
from .runner import Stage


@dataclasses.dataclass
class Row:
    name: str
    stages: list
    kind: str  # tool, floor (output floor), startup, harness
    missing: str = ""  # why the row cannot run
    runs: list = dataclasses.field(default_factory=list)
    planned: int = 0
    done: bool = False

    def ok_runs(self):
        return [r for r in self.runs if r.status == "ok"]

    def median(self):
        return stats.median_wall(self.ok_runs())

    def middle_half(self):
        return stats.quartiles(self.ok_runs())

    def peak_kb(self):
        ok = self.ok_runs()
        return max(r.rss_kb for r in ok) if ok else None

    def median_process(self):
        """The median of the whole processes, for a row whose runs time themselves."""
        ok = self.ok_runs()
        walls = [r.process_wall for r in ok if r.process_wall is not None]
        return statistics.median(walls) if walls and len(walls) == len(ok) else None

    def lines(self):
        ok = self.ok_runs()
        return ok[-1].lines if ok else None

    def state(self):
        """None when the row has figures, else what to show instead of them."""
        if self.missing:
            return self.missing
        if self.ok_runs():
            return None
        if any(r.status == "timeout" for r in self.runs):
            return "timeout"
        return "failed"

    def note(self):
        if self.missing:
            return ""
        bad = [r for r in self.runs if r.status != "ok"]
        return bad[-1].detail if bad else ""


def make_rows(page, url, tool, floors, recorded, lengths):
    verify = page.scheme == "https"
    writer, startup = floors
    if not writer.exists():
        missing = "not built"
    elif recorded is None:
        missing = "n/a (no recorded tool output)"
    elif lengths is None:
        missing = "n/a (no link printed)"
    else:
        missing = ""
    return [
        Row("tool", [Stage([str(tool)], stdin_data=(url + "\n").encode(), verify=verify)],
            "tool", "" if tool.exists() else "failed (not built)"),
        # Its figure is the time of its writes alone, which it measures itself.
        Row("output floor, writes only (floor_writer)",
            [Stage([str(writer), str(lengths), str(recorded)], self_timed=True)], "floor",
            missing),
        # Under the same namespace as the tool in the HTTPS rows, so that both pay for it once.
        Row("start-up floor (startup_floor)", [Stage([str(startup)], verify=verify)], "startup",
            "" if startup.exists() else "not built"),
    ]


def harness_rows(https, placement):
    """Empty runs, measured as the rows are, so that the harness's own share shows."""
    prefix = " ".join(placement.program_prefix() + ["/usr/bin/time -v"])
    rows = [Row(f"{prefix} true", [Stage(["true"])], "harness")]
    if https:
        rows.append(Row(f"{prefix} unshare -m sh -c 'mount --bind … && exec true'",
                        [Stage(["true"], verify=True)], "harness"))
    return rows
