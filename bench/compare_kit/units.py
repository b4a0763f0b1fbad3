# SPDX-License-Identifier: Apache-2.0
"""How times, memory sizes and ratios are written in the tables."""


def fmt_ms(seconds):
    ms = seconds * 1000
    if ms < 100:
        return f"{ms:.1f} ms"
    return f"{ms:,.0f} ms"


def fmt_delta_ms(seconds):
    return f"{seconds * 1000:+,.1f} ms"


def fmt_range(pair):
    if pair is None:
        return ""
    low, high = pair
    return f"{fmt_ms(low).split()[0]}–{fmt_ms(high)}"


def fmt_mb(kb):
    return f"{kb * 1024 / 1e6:,.1f} MB"


def fmt_ratio(value, base):
    if value is None or not base:
        return "–"
    ratio = value / base
    return f"{ratio:.2f}×" if ratio < 100 else f"{ratio:,.0f}×"


def fmt_times(ratio):
    return f"{ratio:.2f} ×" if ratio < 10 else f"{ratio:,.0f} ×"


def cell(text):
    return text.replace("|", "\\|")


def plural(count, word):
    return f"{count} {word}" if count == 1 else f"{count} {word}s"
