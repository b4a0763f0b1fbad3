"""The pages: Python 3.11 documentation from Debian's python3.11-doc and two made-up deep pages."""

import dataclasses
import shutil
from pathlib import Path

DOCS = Path("/usr/share/doc/python3.11/html")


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
        Page("deep-1000", "1,000 nested div elements, a link opening each", "deep-1000.html"),
        Page("deep-100000", "100,000 nested div elements, one link at the bottom",
             "deep-100000.html"),
    ]


def build_corpus(pages_dir):
    """Writes every page file into pages_dir; gives the number of documentation pages joined."""
    pages_dir.mkdir(parents=True)
    shutil.copyfile(DOCS / "library/textwrap.html", pages_dir / "textwrap.html")
    shutil.copyfile(DOCS / "contents.html", pages_dir / "contents.html")
    everything = sorted(p.relative_to(DOCS).as_posix() for p in DOCS.rglob("*.html"))
    with open(pages_dir / "all-pages.html", "wb") as out:
        for name in everything:
            with open(DOCS / name, "rb") as page:
                shutil.copyfileobj(page, out)
    with open(pages_dir / "deep-1000.html", "wb") as out:
        out.write(b'<div><a href="/x">x</a>' * 1000 + b"</div>" * 1000)
    with open(pages_dir / "deep-100000.html", "wb") as out:
        out.write(b"<div>" * 100000 + b'<a href="/x">x</a>' + b"</div>" * 100000)
    return len(everything)
