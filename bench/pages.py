# SPDX-License-Identifier: Apache-2.0
"""The pages the tool is timed on, with their targets, and the corpus they are made into:
Python 3.11's documentation (Debian's python3.11-doc) and pages made up here."""

import dataclasses
import shutil
from pathlib import Path

DOCS = Path("/usr/share/doc/python3.11/html")
MB = 1_000_000
# The dense pages end with one link inside a div, so that each prints one item.
LINK = b'<div><a href="x">y</a></div>'


@dataclasses.dataclass
class Page:
    key: str
    title: str
    file: str
    scheme: str = "http"
    time: float = 1.10  # at most this many times the floor; None for no time target
    memory: float = None  # peak memory at most this many times the page
    floor: str = "writer"  # the output floor: the floor writer, or curl fetching the page
    size: int = 0


PAGES = [
    Page("typical", "library/textwrap.html", "textwrap.html"),
    Page("typical-https", "library/textwrap.html over HTTPS", "textwrap.html", "https"),
    Page("largest", "contents.html, the largest page", "contents.html"),
    Page("all", "all pages concatenated", "all.html", memory=1.4),
    Page("all-3.5x", "all pages 3.5 times", "all-3.5x.html", memory=1.4),
    Page("text-100mb", "one link holding 100 MB of text", "text-100mb.html", memory=1.2),
    Page("href-100mb", "one link whose href holds 100 MB", "href-100mb.html", memory=1.2),
    Page("deep-1000", "1,000 nested divs, a link opening each", "deep-1000.html", time=1.05),
    Page("deep-100000", "100,000 nested divs, a link at the bottom", "deep-100000.html",
         time=1.05),
    Page("dense-a", "20 MB of `<a` repeated", "dense-a.html", time=None, memory=6),
    Page("dense-valueless", "20 MB of valueless attributes", "dense-valueless.html", time=None,
         memory=6),
    Page("dense-unknown", "20 MB of nested unknown tags", "dense-unknown.html", time=None,
         memory=6),
    Page("dense-xi", "20 MB of `x<i>` repeated", "dense-xi.html", time=None, memory=6),
    Page("plain-100mb", "100 MB without markup, against curl", "plain-100mb.html", floor="curl"),
]


def repeat(path, head, unit, size, tail=b""):
    """head, then unit repeated to size bytes in all, then tail."""
    count = (size - len(head) - len(tail)) // len(unit)
    block = unit * max(1, (1 << 20) // len(unit))
    with open(path, "wb") as out:
        out.write(head)
        while count > 0:
            n = min(count, len(block) // len(unit))
            out.write(block[:n * len(unit)])
            count -= n
        out.write(tail)


def copy_pages(out, names):
    for name in names:
        with open(DOCS / name, "rb") as page:
            shutil.copyfileobj(page, out)


def first_half(names):
    """The first pages whose sizes add up to half of them all, whole pages only."""
    sizes = [(DOCS / name).stat().st_size for name in names]
    total = 0
    for count, size in enumerate(sizes):
        if total + size > sum(sizes) / 2:
            return names[:count]
        total += size
    return names


def build(folder):
    """Writes every page into folder."""
    folder.mkdir(parents=True)
    shutil.copyfile(DOCS / "library/textwrap.html", folder / "textwrap.html")
    shutil.copyfile(DOCS / "contents.html", folder / "contents.html")
    docs = sorted(p.relative_to(DOCS).as_posix() for p in DOCS.rglob("*.html"))
    with open(folder / "all.html", "wb") as out:
        copy_pages(out, docs)
    with open(folder / "all-3.5x.html", "wb") as out:
        copy_pages(out, docs * 3 + first_half(docs))
    repeat(folder / "text-100mb.html", b'<body><div><a href="x">', b"q", 100 * MB + 40,
           b"</a></div></body>")
    repeat(folder / "href-100mb.html", b'<body><div><a href="', b"q", 100 * MB + 40,
           b'">x</a></div></body>')
    (folder / "deep-1000.html").write_bytes(b'<div><a href="/x">x</a>' * 1000 + b"</div>" * 1000)
    (folder / "deep-100000.html").write_bytes(
        b"<div>" * 100000 + b'<a href="/x">x</a>' + b"</div>" * 100000)
    repeat(folder / "dense-a.html", b"", b"<a", 20 * MB, LINK)
    repeat(folder / "dense-valueless.html", b"<p", b" x", 20 * MB, b">" + LINK)
    repeat(folder / "dense-unknown.html", b"", b"<x>", 20 * MB, LINK)
    repeat(folder / "dense-xi.html", b"", b"x<i>", 20 * MB, LINK)
    repeat(folder / "plain-100mb.html", b"", b"plain text without markup\n", 100 * MB)
    for page in PAGES:
        page.size = (folder / page.file).stat().st_size
