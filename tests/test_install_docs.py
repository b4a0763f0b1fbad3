# SPDX-License-Identifier: Apache-2.0
"""The library documentation: every code excerpt of the guides in docs/ is a part of an example
program (which test_install.py builds and runs, so that what a guide shows compiles and does
what it says), every link of a guide leads to a file of the tree, and the reference that
`make docs` builds: Doxygen reads the installed headers and the guides without a warning (any
but an undocumented member fails the target), and its pages say the reader's rules."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from install_support import ROOT, cache_value, run  # noqa: E402

DOCS = os.path.join(ROOT, "docs")


def guides():
    return sorted(glob.glob(os.path.join(DOCS, "*.md")))


def code_lines(text):
    """The lines of a program or an excerpt without their indentation, blank lines left out."""
    return [line.strip() for line in text.splitlines() if line.strip()]


class Guides(unittest.TestCase):
    def test_every_excerpt_is_part_of_an_example(self):
        sources = {path: code_lines(open(path, encoding="utf-8").read())
                   for path in glob.glob(os.path.join(ROOT, "examples", "*", "*.cpp"))}
        self.assertTrue(sources)
        for guide in guides():
            with open(guide, encoding="utf-8") as f:
                blocks = re.findall(r"^```cpp\n(.*?)^```", f.read(), re.M | re.S)
            for block in blocks:
                excerpt = code_lines(block)
                with self.subTest(guide=os.path.basename(guide), excerpt=excerpt[0]):
                    found = [path for path, lines in sources.items()
                             if any(lines[i:i + len(excerpt)] == excerpt
                                    for i in range(len(lines) - len(excerpt) + 1))]
                    self.assertNotEqual(found, [], "not in any example:\n" + block)

    def test_every_link_leads_to_a_file(self):
        for guide in guides() + [os.path.join(ROOT, "examples", "README.md")]:
            with open(guide, encoding="utf-8") as f:
                links = re.findall(r"\]\(([^)]+)\)", f.read())
            for link in links:
                if re.match(r"\w+:", link):
                    continue
                with self.subTest(guide=os.path.basename(guide), link=link):
                    self.assertTrue(os.path.exists(os.path.join(os.path.dirname(guide), link)))

    def test_the_index_lists_every_guide(self):
        with open(os.path.join(DOCS, "README.md"), encoding="utf-8") as f:
            links = set(re.findall(r"\]\(([\w-]+\.md)\)", f.read()))
        self.assertEqual({os.path.basename(g) for g in guides()} - {"README.md"} - links, set())


@unittest.skipIf(shutil.which("doxygen") is None,
                 "doxygen is not installed (tools/install-deps installs it)")
class Reference(unittest.TestCase):
    """A configure of its own with SCRAPER_BUILD_DOCS and its docs target, which compiles nothing:
    the reference needs the headers only. (The Debian package test installs it.)"""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="scraper-docs-")
        cls.build = os.path.join(cls.scratch, "build")
        run(["cmake", "-S", ROOT, "-B", cls.build, "-G", "Ninja", "-DSCRAPER_BUILD_TESTS=OFF",
             "-DSCRAPER_BUILD_DOCS=ON", "-DCMAKE_CXX_COMPILER=" + cache_value("CMAKE_CXX_COMPILER")])
        cls.output = run(["cmake", "--build", cls.build, "--target", "docs"])
        cls.html = os.path.join(cls.build, "docs", "html")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def page(self, name):
        with open(os.path.join(self.html, name), encoding="utf-8") as f:
            return f.read()

    def test_doxygen_warns_of_nothing(self):
        with open(os.path.join(self.build, "docs", "warnings.log"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "")

    def test_pages_state_the_rules_users_trip_on(self):
        cases = [
            ("html__parser_8h.html", "the contents of <code>script</code>, <code>style</code> "
                                     "and <code>textarea</code> are read as markup"),
            ("namespacescraper_1_1tree.html", "The search leaves out the node it starts from"),
            # The comments of the headers, read through the filter, document their declarations,
            # members included.
            ("structscraper_1_1fetch_1_1HttpClientOptions.html", "The limit on each wait"),
            ("structscraper_1_1fetch_1_1Response.html", "what follows the version"),
        ]
        for page, text in cases:
            with self.subTest(page=page):
                self.assertTrue(text in self.page(page), text)
        index = self.page("index.html")
        for guide in ["reading", "tree", "fetching", "threads", "ownership"]:
            self.assertIn('href="md_docs_%s.html"' % guide, index)

if __name__ == "__main__":
    unittest.main(verbosity=2)
