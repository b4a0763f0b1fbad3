# SPDX-License-Identifier: Apache-2.0
"""The manual page scraper(1): it renders without warnings, its DIAGNOSTICS list exactly the
messages the tool can print, its FILES match the code, and the tool's real failure reports
carry messages that DIAGNOSTICS lists.

DIAGNOSTICS keeps one message per .TP/.TQ tag line: bold parts are fixed text, italic parts
stand for text that varies, and a final " [Kind]" names the error kind. The messages of the code
come from the error table and the failure report, as the diagnostics_list program prints them:
each is a template, in which "…" stands for a part filled in at run time. A tag covers a
template when its fixed parts match the template's and each italic part matches a part filled in
at run time (in assertion tags, any text, as the check's own condition and message are).
"""
import contextlib
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e import run_tool  # noqa: E402
from loopback_servers import StreamServer, free_port  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
MANUAL = os.path.join(ROOT, "man", "scraper.1")
HOLE = "\u2026"  # stands for a part of a message that is built at run time

# ---- The messages of the code ---------------------------------------------------------------

DIAGNOSTICS_LIST = os.environ.get("SCRAPER_DIAGNOSTICS_LIST",
                                  os.path.join(ROOT, "build", "tool", "diagnostics_list"))


def normalize(text):
    text = re.sub(re.escape(HOLE) + "+", HOLE, text)
    return " ".join(text.split())


def listed_messages():
    """(kind, template) for every entry of the error table and every line of the signal report
    and the call-depth stop (kind None), as the diagnostics_list program prints them."""
    result = subprocess.run([DIAGNOSTICS_LIST], stdout=subprocess.PIPE, check=True)
    for line in result.stdout.decode("utf-8").split("\n"):
        if not line:
            continue
        kind, _, text = line.partition("\t")
        text = re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), text)
        yield (None if kind == "-" else kind), text.replace("{}", HOLE)


# Raised by the libraries only for programs that use them: the tool installs its own call-depth
# stop in place of the default handler that raises the first, sets no time limit and gives the
# TLS context no CA file or folder of its own. The last stands for a standard exception from
# outside the system's code, which nothing the tool calls throws.
LIBRARY_ONLY = {("CallDepthDefect", "call depth limit reached (" + HOLE + " function calls)"),
                ("TimeoutError", "timed out after " + HOLE + " ms " + HOLE),
                ("IOError", "Cannot read the " + HOLE + " " + HOLE + ": " + HOLE),
                ("SslError", "Cannot load the " + HOLE + " " + HOLE + ": " + HOLE),
                ("Exception", HOLE)}
# Raised as LibraryError while OpenSSL is opened; the tool prints these alone, as no report.
PRINTED_ALONE = ("could not load: ", "could not import: ")


def code_messages():
    """Every (kind, template, where) the tool can print on standard error."""
    found = []
    for kind, template in listed_messages():
        template = normalize(template)
        if kind == "LibraryError" and template.startswith(PRINTED_ALONE):
            kind = None
        if (kind, template) not in LIBRARY_ONLY:
            found.append((kind, template, "error table" if kind else "failure report"))
    return found


def string_constant(text, name):
    """The value of a C++ constant initialised with adjacent string literals."""
    literals = re.search(name + r"\s*=\s*((?:\"[^\"\\]*\"\s*)+);", text).group(1)
    return "".join(re.findall(r'"([^"\\]*)"', literals))


# ---- The manual -------------------------------------------------------------------------------

ROFF_ESCAPES = [(r"\(ga", "`"), (r"\(aq", "'"), (r"\(dq", '"'), (r"\(en", "-"), (r"\-", "-"),
                (r"\e", "\\"), (r"\&", ""), (r"\:", ""), (r"\%", ""), ("\\ ", " "), (r"\fB", ""),
                (r"\fI", ""), (r"\fR", ""), (r"\fP", "")]


def unescape_roff(text):
    out, i = "", 0
    while i < len(text):
        for escape, plain in ROFF_ESCAPES:
            if text.startswith(escape, i):
                out += plain
                i += len(escape)
                break
        else:
            if text[i] == "\\":
                raise AssertionError("unexpected roff escape in a DIAGNOSTICS tag: " + text)
            out += text[i]
            i += 1
    return out


def roff_arguments(line):
    """The arguments of a macro line, as roff splits them."""
    args, i = [], 0
    while i < len(line):
        if line[i] == " ":
            i += 1
            continue
        if line[i] == '"':
            i += 1
            arg = ""
            while i < len(line):
                if line.startswith('""', i):
                    arg += '"'
                    i += 2
                elif line[i] == '"':
                    i += 1
                    break
                else:
                    arg += line[i]
                    i += 1
            args.append(arg)
        else:
            j = line.find(" ", i)
            j = len(line) if j < 0 else j
            args.append(line[i:j])
            i = j
    return args


def manual_lines():
    with open(MANUAL, encoding="utf-8") as f:
        return f.read().split("\n")


def section(lines, name):
    start = lines.index('.SH ' + name if " " not in name else '.SH "' + name + '"')
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith(".SH ")),
               len(lines))
    return lines[start + 1:end]


TAG_KIND = re.compile(r"^(.*) \[(\w+)\]$")


def manual_messages():
    """(kind, template, pattern) for every DIAGNOSTICS tag."""
    lines = section(manual_lines(), "DIAGNOSTICS")
    found = []
    for i, line in enumerate(lines):
        if line not in (".TP", ".TQ"):
            continue
        macro, _, rest = lines[i + 1].partition(" ")
        args = [unescape_roff(a) for a in roff_arguments(rest)]
        if macro == ".B":
            parts = [(" ".join(args), False)]
        elif macro in (".BI", ".IB"):
            italic_first = macro == ".IB"
            parts = [(a, (k % 2 == 0) == italic_first) for k, a in enumerate(args)]
        else:
            raise AssertionError("a DIAGNOSTICS tag must use .B, .BI or .IB: " + lines[i + 1])
        template = normalize("".join(HOLE if italic else text for text, italic in parts))
        kind = None
        m = TAG_KIND.match(template)
        if m:
            template, kind = m.group(1), m.group(2)
        pattern = "(.*)".join(re.escape(piece) for piece in template.split(HOLE))
        if pattern.endswith(r"\ (.*)"):
            pattern = pattern[:-len(r"\ (.*)")] + r"(?:\ (.*))?"  # a last part that may be empty
        pattern = re.compile(pattern)
        found.append((kind, template, pattern))
    return found


def covers(entry, message):
    """Whether a DIAGNOSTICS tag stands for a message of the code. An italic part of a tag
    stands for text built at run time, so it must match a part of the message that holds such
    text; only in assertion tags, whose condition and message are the check's own, does it also
    stand for fixed text."""
    if entry[0] != message[0]:
        return False
    m = entry[2].fullmatch(message[1])
    if m is None:
        return False
    return entry[0] == "AssertionDefect" or all(HOLE in (part or "") for part in m.groups())


def describes(entry, kind, printed):
    """Whether a DIAGNOSTICS tag describes a message as the tool printed it."""
    return entry[0] == kind and entry[2].fullmatch(printed) is not None


def render(width=1000):
    """The manual as plain text, one paragraph a line."""
    return subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", "-rLL=%dn" % width, MANUAL],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                          env=dict(os.environ, LC_ALL="C.UTF-8")).stdout.decode("utf-8")


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(scraper VERSION (\S+)", f.read()).group(1)


# ---- Tests ------------------------------------------------------------------------------------

@unittest.skipIf(shutil.which("groff") is None, "groff is not installed (tools/install-deps)")
class Rendering(unittest.TestCase):
    def test_groff_reports_no_warnings(self):
        result = subprocess.run(["groff", "-ww", "-z", "-man", MANUAL], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr.decode(), "")

    @unittest.skipIf(shutil.which("man") is None, "man is not installed (tools/install-deps)")
    def test_man_renders_every_section_in_order(self):
        result = subprocess.run(["man", "-l", MANUAL], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE,
                                env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="",
                                         LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.decode(), "")
        headings = [line for line in result.stdout.decode().split("\n")
                    if re.fullmatch(r"[A-Z][A-Z ]+", line)]
        self.assertEqual(headings, ["NAME", "SYNOPSIS", "DESCRIPTION", "OUTPUT FORMAT",
                                    "EXIT STATUS", "DIAGNOSTICS", "FILES", "ENVIRONMENT",
                                    "SECURITY", "BUGS", "EXAMPLES", "AUTHORS",
                                    "REPORTING BUGS", "COPYRIGHT", "SEE ALSO"])

    def test_files_list_the_ca_locations_and_library_names_of_the_code(self):
        text = render()
        with open(os.path.join(ROOT, "scraper", "fetch", "net", "tls_context.h"), encoding="utf-8") as f:
            body = re.search(r"systemCaLocations\[\] = \{(.*?)\};", f.read(), re.S).group(1)
        locations = re.findall(r'"([^"]+)"', body)
        self.assertEqual(len(locations), 7)
        listed = re.findall(r"^\s*(\d)\.\s+(\S+) \((file|directory)", text, re.M)
        self.assertEqual([(str(n + 1), path) for n, path in enumerate(locations)],
                         [(n, path) for n, path, _ in listed])
        for _, path, kind in listed:
            self.assertEqual(kind, "file" if path.endswith((".pem", ".crt")) else "directory")

        with open(os.path.join(ROOT, "scraper", "fetch", "net", "tls_library.h"), encoding="utf-8") as f:
            header = f.read()
        patterns = [string_constant(header, name)
                    for name in ("cryptoLibraryPattern", "sslLibraryPattern")]
        endings = re.fullmatch(r"libcrypto\.so\((.*)\)", patterns[0]).group(1).split("|")
        self.assertEqual(patterns[1], "libssl.so(" + "|".join(endings) + ")")
        self.assertEqual(endings[-1], "")
        self.assertIn("The endings are tried in this order: " + ", ".join(endings[:-2]) +
                      ", " + endings[-2] + " and last none at all.", text)
        self.assertIn(patterns[0], text)

    def test_title_names_the_project_version(self):
        title = next(line for line in manual_lines() if line.startswith(".TH "))
        self.assertIn('"scraper %s"' % project_version(), title)


class Diagnostics(unittest.TestCase):
    def setUp(self):
        self.code = code_messages()
        self.manual = manual_messages()

    def test_the_listing_holds_the_known_kinds_of_message(self):
        # Guards the listing itself: a change of the program that prints it must not silently
        # leave messages out of the comparison.
        templates = {(kind, template) for kind, template, _ in self.code}
        for expected in [("EOFError", "EOF reached"),
                         ("IOError", "errno: " + HOLE + " `" + HOLE + "`"),
                         ("OSError", "unknown OS error"),
                         ("OverflowDefect", "over- or underflow"),
                         ("FieldDefect", "field '" + HOLE + "' is not accessible for type '" +
                          HOLE + "' using '" + HOLE + " = " + HOLE + "'"),
                         ("AssertionDefect", HOLE + "(" + HOLE + ", " + HOLE + ") `" + HOLE +
                          "` " + HOLE),
                         (None, "SIGINT: Interrupted by Ctrl-C.")]:
            self.assertIn(expected, templates)
        self.assertTrue(any(kind is None and t.startswith("Error: call depth limit reached")
                            for kind, t in templates))

    def test_every_message_of_the_code_is_in_diagnostics(self):
        missing = sorted({"%s: %s [%s]" % (where, template, kind)
                          for kind, template, where in self.code
                          if not any(covers(entry, (kind, template)) for entry in self.manual)})
        self.assertEqual(missing, [], "messages missing from DIAGNOSTICS")

    def test_every_message_in_diagnostics_is_one_the_code_prints(self):
        unknown = ["%s [%s]" % (entry[1], entry[0]) for entry in self.manual
                   if not any(covers(entry, (kind, template))
                              for kind, template, _ in self.code)]
        self.assertEqual(unknown, [], "DIAGNOSTICS entries that no code prints")

    def test_each_message_has_one_entry(self):
        # Every cause of a message is listed under its one entry, where a reader looks it up.
        seen, repeated = set(), []
        for kind, template, _ in self.manual:
            if (kind, template) in seen:
                repeated.append("%s [%s]" % (template, kind))
            seen.add((kind, template))
        self.assertEqual(repeated, [], "DIAGNOSTICS entries listed more than once")

    def test_build_settings_named_in_messages_exist(self):
        settings = set()
        for folder, _, files in os.walk(ROOT):
            top = os.path.relpath(folder, ROOT).split(os.sep)[0]
            if top != "." and top.startswith(("build", ".")):
                continue
            for name in files:
                if name == "CMakeLists.txt" or name.endswith(".cmake"):
                    with open(os.path.join(folder, name), encoding="utf-8") as f:
                        text = f.read()
                    settings |= set(re.findall(r"option\((\w+)", text))
                    settings |= set(re.findall(r"set\((\w+)[^)]*\bCACHE\b", text, re.S))
        named = {name for _, template, _ in self.code
                 for name in re.findall(r"-D(\w+)=", template)}
        self.assertIn("SCRAPER_MAX_CALL_DEPTH", named)
        self.assertEqual(named - settings, set(), "messages name settings the build lacks")


def answer(reply):
    """A serve function that writes reply; the server closes the connection after it."""
    return lambda conn, number: conn.sendall(reply)


class RealReports(unittest.TestCase):
    """The last line of a real failure report names a message and kind that DIAGNOSTICS has."""

    CASES = [
        ("end of input", None, b"", "EOF reached [EOFError]"),
        ("no scheme", None, b"example.com/page\n", "No uri scheme supplied. [ValueError]"),
        # "localhost" is read as the scheme: plain HTTP to an empty host name.
        ("host and port without a scheme", None, b"localhost:8080/x\n",
         "Additional info: Name or service not known [OSError]"),
        ("bad port", None, b"http://127.0.0.1:8o80/\n", "invalid integer: 8o80 [ValueError]"),
        ("refused", None, "http://127.0.0.1:{closed}/\n", "Connection refused [OSError]"),
        ("status 404", b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         "http://127.0.0.1:{port}/\n", "404 Not Found [HttpRequestError]"),
        ("not http", b"SSH-2.0-x\r\n\r\n", "http://127.0.0.1:{port}/\n",
         "invalid http version, `SSH-2.0-x` [ProtocolError]"),
        ("short body", b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         "http://127.0.0.1:{port}/\n",
         "Received length doesn't match expected length. Wanted 10 got: 3 [ProtocolError]"),
    ]

    def test_reports(self):
        manual = manual_messages()
        for name, reply, url, expected in self.CASES:
            with self.subTest(name):
                with contextlib.ExitStack() as stack:
                    server = (stack.enter_context(StreamServer(answer(reply), connections=4))
                              if reply is not None else None)
                    if isinstance(url, str):
                        url = url.format(port=server.port if server else 0,
                                         closed=free_port()).encode()
                    result = run_tool(url, timeout=60)
                self.assertEqual(result.returncode, 1)
                last = result.stderr.decode("utf-8", "replace").rstrip("\n").split("\n")[-1]
                self.assertEqual(last, "Error: unhandled exception: " + expected)
                m = TAG_KIND.match(expected)
                self.assertTrue(any(describes(entry, m.group(2), m.group(1))
                                    for entry in manual), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
