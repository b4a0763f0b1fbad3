# SPDX-License-Identifier: Apache-2.0
"""The sample failure reports that README.md and the manual page show are what the tool prints.

A sample is a code block of README.md, or an .EX block of the manual, that holds a command line
("$ " and the command) and a line "Error: unhandled exception: ". Its commands run in one shell,
with the built tool as `scraper` and standard error joined to standard output as a terminal
shows them, and each command's lines must be the ones the sample shows under it; a line "..."
stands for the lines a sample leaves out. The trace lines give source line numbers, which move
whenever the code does: on a difference the test prints the whole block as it must read now,
ready to paste over the old one.
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e import TOOL  # noqa: E402
from loopback_servers import ScriptedServer, response  # noqa: E402
from test_manual import MANUAL, ROOT, manual_lines, unescape_roff  # noqa: E402

README = os.path.join(ROOT, "README.md")
REPORT_LINE = "Error: unhandled exception: "
ELISION = "..."
# The address the samples give a server on the same machine, and what that server answers for
# each path a sample asks for; the test serves it on a free port instead.
SAMPLE_ADDRESS = "127.0.0.1:8000"
ANSWERS = {"/missing": response(b"", status=b"404 Not Found")}
MARK = "@@end of command@@"


def readme_samples():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    for m in re.finditer(r"^```[^\n]*\n(.*?)^```$", text, re.M | re.S):
        yield "README.md", m.group(1).rstrip("\n").split("\n"), False


def manual_samples():
    lines = manual_lines()
    for i, line in enumerate(lines):
        if line == ".EX":
            end = lines.index(".EE", i)
            yield "man/scraper.1", [unescape_roff(l) for l in lines[i + 1:end]], True


def samples():
    """(file, lines, roff) for every block that shows a failure report."""
    for where, lines, roff in list(readme_samples()) + list(manual_samples()):
        if (any(l.startswith("$ ") for l in lines) and
                any(l.startswith(REPORT_LINE) for l in lines)):
            yield where, lines, roff


def commands(lines):
    """The sample as (command, the lines shown under it)."""
    session = []
    for line in lines:
        if line.startswith("$ "):
            session.append((line[2:], []))
        elif session:
            session[-1][1].append(line)
    return session


def run_session(session, address):
    """The lines each command prints, run one after another in one shell."""
    # After each command a mark line, and its exit status back in $? for the next one.
    script = "".join("%s 2>&1\nstatus=$?; printf '%%s\\n' '%s'; (exit $status)\n"
                     % (command.replace(SAMPLE_ADDRESS, address), MARK) for command, _ in session)
    with tempfile.TemporaryDirectory() as folder:
        # `scraper` is the built tool, whatever its file is called.
        os.symlink(os.path.abspath(TOOL), os.path.join(folder, "scraper"))
        env = dict(os.environ, PATH=folder + os.pathsep + os.environ.get("PATH", ""))
        result = subprocess.run(["bash", "-c", script], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=env, timeout=60)
    text = result.stdout.decode("utf-8", "replace").replace(address, SAMPLE_ADDRESS)
    outputs = text.split(MARK + "\n")
    return [piece.split("\n")[:-1] for piece in outputs[:len(session)]]


def shown(expected, printed):
    """printed as the sample would show it: with its elision, if it has one, in the same place."""
    if ELISION not in expected:
        return printed
    cut = expected.index(ELISION)
    kept_after = len(expected) - cut - 1
    if len(printed) < cut + kept_after:
        return printed
    return printed[:cut] + [ELISION] + printed[len(printed) - kept_after:]


def escape_roff(line):
    line = line.replace("\\", "\\e").replace("'", "\\(aq").replace("-", "\\-")
    return "\\&" + line if line.startswith(".") else line


class Samples(unittest.TestCase):
    def test_samples_are_found(self):
        # Guards the search itself: a sample whose form changed must not drop out unseen.
        self.assertEqual(sorted({where for where, _, _ in samples()}),
                         ["README.md", "man/scraper.1"])

    def test_each_sample_is_what_the_tool_prints(self):
        for where, lines, roff in samples():
            session = commands(lines)
            with self.subTest(where, sample=session[0][0]):
                paths = re.findall(re.escape("http://" + SAMPLE_ADDRESS) + r"(/\S*)",
                                   " ".join(command for command, _ in session))
                unknown = [path for path in paths if path not in ANSWERS]
                self.assertEqual(unknown, [], "no answer for these paths in ANSWERS")
                with ScriptedServer([ANSWERS[path] for path in paths]) as server:
                    printed = run_session(session, "127.0.0.1:%d" % server.port)
                regenerated = []
                for (command, expected), output in zip(session, printed):
                    regenerated.append("$ " + command)
                    regenerated.extend(shown(expected, output))
                if roff:
                    regenerated = [escape_roff(line) for line in regenerated]
                    source = [escape_roff(line) for line in lines]
                else:
                    source = lines
                self.assertEqual(source, regenerated,
                                 "\n%s: the sample differs from what the tool prints; it must "
                                 "read:\n%s\n" % (where, "\n".join(regenerated)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
