# SPDX-License-Identifier: Apache-2.0
"""The report: one line per page against its floor and targets, then every row's figures."""

import statistics

# The row of the receive floor, which not every page has.
RECEIVE = "receive_floor"


def median(runs):
    return statistics.median(r.wall for r in runs) if runs else None


def middle_half(runs):
    if len(runs) < 4:
        return ""
    q1, _, q3 = statistics.quantiles([r.wall for r in runs], n=4)
    return f"{ms(q1).split()[0]}–{ms(q3)}"


def ms(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds < 0.1 else f"{seconds * 1000:,.0f} ms"


def mb(kb):
    return f"{kb * 1024 / 1e6:,.1f} MB"


def times(ratio):
    return f"{ratio:.2f}×" if ratio < 10 else f"{ratio:,.0f}×"


def verdict(value, limit):
    return f"≤ {limit:g}×: " + ("met" if value <= limit else "not met")


class Result:
    """A page's measured rows (name: ok runs, in round order), failures and output check."""

    def __init__(self, page, rows, failures, output):
        self.page, self.rows, self.failures, self.output = page, rows, failures, output
        self.tool = rows.get("tool", [])
        self.floor_names = [name for name in rows if name != "tool"]

    def floor(self):
        parts = [median(self.rows[name]) for name in self.floor_names]
        return None if None in parts or not parts else sum(parts)

    def paired(self):
        """The median over rounds of the tool against the floor runs of the same round."""
        by_round = [{r.round: r.wall for r in self.rows[name]} for name in self.rows]
        common = set.intersection(*(set(rounds) for rounds in by_round))
        tool, floors = by_round[0], by_round[1:]
        ratios = [tool[k] / sum(f[k] for f in floors) for k in common]
        return statistics.median(ratios) if ratios else None

    def cells(self):
        page = self.page
        tool, floor = median(self.tool), self.floor()
        if tool is None or floor is None:
            problem = "; ".join(f"{n}: {why}" for n, why in self.failures.items()) or "no runs"
            return [page.title, f"{page.size:,}", problem, "", "", "", "", "", "", "", "",
                    self.output]
        ratio, paired = tool / floor, self.paired()
        peak = max(r.peak_kb for r in self.tool)
        per_page = peak * 1024 / page.size
        receive = median(self.rows[RECEIVE]) if RECEIVE in self.rows else None
        return [page.title, f"{page.size:,}", ms(tool), ms(floor),
                "—" if receive is None else ms(receive),
                f"{ratio:.2f}× ({(tool - floor) * 1000:+,.0f} ms)",
                "" if paired is None else f"{paired:.2f}×",
                "—" if page.time is None else verdict(ratio, page.time),
                mb(peak), times(per_page),
                "—" if page.memory is None else verdict(per_page, page.memory), self.output]

    def met(self):
        """Whether the page was measured and met its targets and its output check."""
        cells = self.cells()
        return bool(cells[3]) and "not met" not in cells[7] + cells[10] and \
            self.output.startswith("same")


def markdown(header, lines):
    """A table; a column whose name starts with ":" is aligned right."""
    return (["| " + " | ".join(h.lstrip(":") for h in header) + " |",
             "| " + " | ".join("---:" if h[0] == ":" else "---" for h in header) + " |"] +
            ["| " + " | ".join(c.replace("|", "\\|") for c in line) + " |" for line in lines])


SUMMARY = ["page", ":bytes", ":tool", ":floor", ":of it, receive", ":tool / floor", ":paired",
           "time target", ":peak memory", ":memory / page", "memory target",
           "output (SHA-256 after the URL)"]
ROWS = ["page", "program", ":median", ":middle half", ":peak memory", ":runs", "failed runs"]


def report(intro, results):
    lines = [intro, ""] + markdown(SUMMARY, [r.cells() for r in results]) + [""]
    rows = []
    for result in results:
        for name, runs in result.rows.items():
            peak = mb(max(r.peak_kb for r in runs)) if runs else ""
            rows.append([result.page.key, name, ms(median(runs)) if runs else "—",
                         middle_half(runs), peak, str(len(runs)),
                         result.failures.get(name, "")])
    lines += markdown(ROWS, rows)
    missed = [r.page.title for r in results if not r.met()]
    lines += ["", "Targets and output checks: " + (
        "all met." if not missed else "not met on " + "; ".join(missed) + ".")]
    return "\n".join(lines) + "\n"
