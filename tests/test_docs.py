# SPDX-License-Identifier: Apache-2.0
"""The guides under docs/ show real code: every C++ block of a guide stands, line for line, in a
program of examples/, which the install tests build against the installed libraries and run
(install_support.ExampleRuns)."""
import glob
import os
import re
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def cpp_blocks(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return [m.group(1) for m in re.finditer(r"^```cpp\n(.*?)^```$", text, re.M | re.S)]


class Guides(unittest.TestCase):
    def test_each_cpp_block_is_code_of_an_example(self):
        examples = {}
        for path in glob.glob(os.path.join(ROOT, "examples", "*", "*.cpp")):
            with open(path, encoding="utf-8") as f:
                examples[os.path.relpath(path, ROOT)] = f.read()
        guides = sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))
        self.assertIn(os.path.join(ROOT, "docs", "errors.md"), guides)
        for guide in guides:
            blocks = cpp_blocks(guide)
            for index, block in enumerate(blocks):
                with self.subTest(guide=os.path.basename(guide), block=index):
                    found = [name for name, text in examples.items() if block in text]
                    self.assertNotEqual(found, [], "not in any program of examples/:\n" + block)
        self.assertNotEqual(cpp_blocks(os.path.join(ROOT, "docs", "errors.md")), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
