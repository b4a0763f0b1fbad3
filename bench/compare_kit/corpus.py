# SPDX-License-Identifier: Apache-2.0
"""The pages: Python 3.11 documentation from Debian's python3.11-doc and two made-up deep pages."""

import dataclasses
import shutil
from pathlib import Path

DOCS = Path("/usr/share/doc/python3.11/html")
TEXT_BYTES = 100_000_000


@dataclasses.dataclass
class Page:
    key: str
    title: str
    file: str
    scheme: str = "http"
    size: int = 0


def all_pages():
    return [
        Page("typical", "Typical page over HTTP: library/textwrap.html", "textwrap.html"),
        Page("typical-https", "Typical page over HTTPS: library/textwrap.html", "textwrap.html",
             "https"),
        Page("largest", "Largest page: contents.html", "contents.html"),
        Page("all", "All pages concatenated", "all-pages.html"),
        Page("all-3.5x", "All pages concatenated three and a half times", "all-pages-3.5x.html"),
        Page("text-100mb", "One link holding 100 MB of text", "text-100mb.html"),
        Page("deep-1000", "1,000 nested div elements, a link opening each", "deep-1000.html"),
        Page("deep-100000", "100,000 nested div elements, one link at the bottom",
             "deep-100000.html"),
    ]


def write_pages(out, names):
    for name in names:
        with open(DOCS / name, "rb") as page:
            shutil.copyfileobj(page, out)


def first_half(names):
    """The first of the pages whose sizes add up to half of them all, whole pages only."""
    sizes = [(DOCS / name).stat().st_size for name in names]
    half, total = sum(sizes) / 2, 0
    for count, size in enumerate(sizes):
        if total + size > half:
            return names[:count]
        total += size
    return names


def write_text_page(path, size):
    """One link whose text is size bytes of "q", as the end-to-end tests' huge pages are."""
    block = b"q" * (1 << 20)
    with open(path, "wb") as out:
        out.write(b'<body><div><a href="x">')
        left = size
        while left > 0:
            out.write(block[:min(left, len(block))])
            left -= len(block)
        out.write(b"</a></div></body>")


def build_corpus(pages_dir):
    """Writes every page file into pages_dir; gives the number of documentation pages joined."""
    pages_dir.mkdir(parents=True)
    shutil.copyfile(DOCS / "library/textwrap.html", pages_dir / "textwrap.html")
    shutil.copyfile(DOCS / "contents.html", pages_dir / "contents.html")
    everything = sorted(p.relative_to(DOCS).as_posix() for p in DOCS.rglob("*.html"))
    with open(pages_dir / "all-pages.html", "wb") as out:
        write_pages(out, everything)
    with open(pages_dir / "all-pages-3.5x.html", "wb") as out:
        write_pages(out, everything * 3 + first_half(everything))
    write_text_page(pages_dir / "text-100mb.html", TEXT_BYTES)
    with open(pages_dir / "deep-1000.html", "wb") as out:
        out.write(b'<div><a href="/x">x</a>' * 1000 + b"</div>" * 1000)
    with open(pages_dir / "deep-100000.html", "wb") as out:
        out.write(b"<div>" * 100000 + b'<a href="/x">x</a>' + b"</div>" * 100000)
    return len(everything)
