#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Doxygen's input filter for the headers (docs/Doxyfile.in, INPUT_FILTER): the headers document
their API in plain // comments, which Doxygen does not read, so this turns them into Doxygen's
comments on the way in, line for line (warnings keep their line numbers):

- the comment block at the top of a header (after the SPDX line) becomes the file's page;
- a comment block right above a declaration in a namespace, class, struct or enum (not inside a
  function body or an initializer) documents that declaration; a block followed by a blank line
  (a section heading, a note about what follows) stays a plain comment;
- a comment after a member or an enumerator on its line (in a class, struct or enum)
  documents that member;
- the characters Doxygen would take for commands, HTML or entities are escaped outside `code`
  and "quotes".

For a guide (a .md file) it only drops the licence comment of the first line, so that the first
heading is the page's title, and turns a link to a page that is not there (a guide still to
come) into its text, which Doxygen would otherwise report as a reference it cannot resolve.

Usage: doxygen_filter.py FILE (the filtered text goes to standard output)."""
import os
import re
import sys

COMMENT = re.compile(r"^(\s*)//( ?)(.*)$")
STRINGS = re.compile(r'"(?:[^"\\]|\\.)*"|\'(?:[^\'\\]|\\.)*\'')
SCOPE = re.compile(r"\b(namespace|class|struct|enum|union)\b")
SPECIAL = re.compile(r"([\\@<>&%#$])")


def escape(text):
    """Escapes Doxygen's special characters outside `code` spans and "quoted" texts, inside
    which Doxygen reads no command and would show the escapes."""
    out = []
    quote = None
    for char in text:
        if quote is None and char in "`\"":
            quote = char
        elif char == quote:
            quote = None
        elif quote is None and SPECIAL.match(char):
            out.append("\\")
        out.append(char)
    return "".join(out)


def code_part(line):
    """The line without its trailing comment, string and character literals, and the column of
    the comment (-1 when none)."""
    stripped = STRINGS.sub(lambda m: " " * len(m.group(0)), line)
    column = stripped.find("//")
    return (stripped, -1) if column < 0 else (stripped[:column], column)


def filter_page(path, text):
    """The guide with each link to a missing .md file replaced by the link's text."""
    folder = os.path.dirname(path)

    def link(match):
        exists = os.path.isfile(os.path.join(folder, match.group(2)))
        return match.group(0) if exists else match.group(1)

    # Without the licence comment above it, the first heading is the page's title.
    text = re.sub(r"\A<!-- SPDX-License-Identifier: [^>]*-->", "", text)
    return re.sub(r"\[([^\]]*)\]\(([^):]+\.md)\)", link, text)


def main(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if path.endswith(".md"):
        sys.stdout.write(filter_page(path, text))
        return
    lines = text.split("\n")
    out = list(lines)
    stack = []          # per open brace: "namespace", "type" (class, struct, enum) or None
    pending = ""        # the code since the last ; { or }
    trailing_column = -1  # the column of the last line's trailing member comment
    head = True         # still in the file's leading comment block
    for index, line in enumerate(lines):
        comment = COMMENT.match(line)
        if comment:
            indent, _, text = comment.groups()
            if index == 0 and text.startswith("SPDX-License-Identifier"):
                out[index] = "/// @file"
                continue
            if head:
                out[index] = indent + "/// " + escape(text)
                continue
            in_scope = all(stack)
            if in_scope and trailing_column == len(indent):
                out[index] = indent + "///< " + escape(text)
                continue
            trailing_column = -1
            if not in_scope:
                continue
            # A block that ends right above code documents that code.
            end = index
            while end < len(lines) and COMMENT.match(lines[end]):
                end += 1
            first = index
            while first > 0 and COMMENT.match(lines[first - 1]):
                first -= 1
            if end < len(lines) and lines[end].strip() and \
                    not COMMENT.match(lines[first]).group(3).startswith("----"):
                out[index] = indent + "/// " + escape(text)
            continue
        head = False
        code, column = code_part(line)
        trailing_column = -1
        if column >= 0 and stack and stack[-1] == "type" and code.rstrip()[-1:] in (";", ","):
            text = line[column + 2:]
            out[index] = line[:column] + "///< " + escape(text.lstrip())
            trailing_column = column
        for char in code:
            if char == "{":
                scope = SCOPE.search(pending)
                if scope is None or "(" in pending or "=" in pending:
                    stack.append(None)  # a function body or an initializer
                else:
                    stack.append("namespace" if scope.group(1) == "namespace" else "type")
                pending = ""
            elif char == "}":
                if stack:
                    stack.pop()
                pending = ""
            elif char == ";":
                pending = ""
            else:
                pending += char
        if line.lstrip().startswith("#"):
            pending = ""
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
