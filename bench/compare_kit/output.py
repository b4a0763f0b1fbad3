# SPDX-License-Identifier: Apache-2.0
"""The tool's recorded output: its lines, its printed items, and whether two runs printed alike."""

import hashlib

# The prompt and the echo of the URL; the echo differs between two URLs of one page.
HEAD_LINES = 2
# The prompt, the echo and the record line; a run that stops there printed no link at all.
PREAMBLE_LINES = 3


def count_lines(path):
    count = 0
    with open(path, "rb") as file:
        while block := file.read(1 << 20):
            count += block.count(b"\n")
    return count


def item_lengths(recorded, lengths_path):
    """Writes the byte length of each printed item of a recorded output; gives their count.

    The tool writes an element in one call even when its text form spans several lines. After
    the prompt, the echo and the record line, every item is a link's text form, which starts
    with "<a", or "found key"; any other line goes on the item before it. A continuation line
    that happened to look like a start would only split an item, never join two.
    """
    lengths = []
    with open(recorded, "rb") as file:
        for index, line in enumerate(file):
            starts = (index < PREAMBLE_LINES or line.rstrip(b"\n") == b"found key"
                      or line[:3] in (b"<a ", b"<a>", b"<a/") or not lengths)
            if starts:
                lengths.append(len(line))
            else:
                lengths[-1] += len(line)
    with open(lengths_path, "w") as out:
        out.write("".join(f"{n}\n" for n in lengths))
    return len(lengths)


def body_digest(path):
    """The line count of a recorded output and a digest of everything after the URL's echo."""
    digest = hashlib.sha256()
    lines = 0
    with open(path, "rb") as file:
        for line in file:
            if lines >= HEAD_LINES:
                digest.update(line)
            lines += 1
    return lines, digest.hexdigest()
