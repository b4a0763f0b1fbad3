# SPDX-License-Identifier: Apache-2.0
"""Installing the shared libraries: a build folder of its own configured with
SCRAPER_SHARED_LIBS, installed into a scratch prefix; programs and a plugin built against them
with CMake and with pkg-config, and what the libraries export. The tool of that build stays
linked with the static libraries."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from install_support import (BUILD, ROOT, ExampleRuns, ToolRun,  # noqa: E402
                             build_examples_with_pkg_config, build_with_cmake, cache_value,
                             check_library_layout, needs_pkg_config, pkg_config, project_version,
                             run, LIBRARIES)

scratch = None
prefix = None
libdir = None


def setUpModule():
    global scratch, prefix, libdir
    if not os.path.exists(os.path.join(BUILD, "CMakeCache.txt")):
        raise unittest.SkipTest("the tool was not built in a CMake build folder: " + BUILD)
    if os.environ.get("SCRAPER_SANITIZED"):
        raise unittest.SkipTest("the shared build does not depend on the build folder's "
                                "settings: the plain build's suite builds and checks it")
    scratch = tempfile.mkdtemp(prefix="scraper-install-shared-")
    prefix = os.path.join(scratch, "prefix")
    build = os.path.join(scratch, "build")
    run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
         "-DCMAKE_CXX_COMPILER=" + cache_value("CMAKE_CXX_COMPILER"),
         "-DCMAKE_BUILD_TYPE=Release", "-DSCRAPER_BUILD_TESTS=OFF", "-DSCRAPER_WERROR=ON",
         "-DSCRAPER_SHARED_LIBS=ON"])
    # A few jobs only: the other tests of the suite run at the same time.
    run(["cmake", "--build", build, "--parallel", "3"])
    run(["cmake", "--install", build, "--prefix", prefix])
    libdir = cache_value("CMAKE_INSTALL_LIBDIR", build)


def tearDownModule():
    if scratch:
        shutil.rmtree(scratch, ignore_errors=True)


def dynamic_symbols(library):
    """The demangled names a shared library exports."""
    listing = run(["nm", "-D", "-C", "--defined-only", library])
    return [line.split(" ", 2)[2] for line in listing.splitlines() if line.count(" ") >= 2]


class SharedInstall(unittest.TestCase, ToolRun, ExampleRuns):
    def library(self, name):
        return os.path.join(prefix, libdir, "libscraper_%s.so" % name)

    def test_layout(self):
        check_library_layout(self, prefix, libdir, shared=True)

    def test_each_library_needs_the_ones_below_it_and_finds_them_beside_itself(self):
        needs = {"base": [], "tree": ["base"], "html": ["tree", "base"], "fetch": ["base"]}
        soversion = ".".join(project_version().split(".")[:2])
        for name in LIBRARIES:
            with self.subTest(library=name):
                dynamic = run(["readelf", "-d", "-W", self.library(name)])
                needed = re.findall(r"\(NEEDED\)\s+Shared library: \[libscraper_(\w+)\.so\.([\d.]+)\]",
                                    dynamic)
                self.assertEqual(sorted(needed), sorted((n, soversion) for n in needs[name]))
                self.assertRegex(dynamic, r"\((RUNPATH|RPATH)\)\s+Library r\w*path: \[\$ORIGIN\]")

    def test_only_the_api_is_exported(self):
        # What the headers offer, and what one library uses of another's internals, is there;
        # the rest of each library is not.
        cases = {"base": (["scraper::base::raise(", "typeinfo for scraper::base::Error"],
                          []),
                 "tree": (["scraper::tree::findAll(", "scraper::tree::detail::releaseNodes("],
                          ["scraper::tree::pool::"]),
                 "html": (["scraper::html::parseHtml(", "scraper::html::MarkupReader::"],
                          ["scraper::html::detail::entitySlots"]),
                 "fetch": (["scraper::fetch::HttpClient::", "scraper::fetch::newContext("],
                           ["scraper::fetch::parseDecimalInteger"])}
        for name, (present, absent) in cases.items():
            with self.subTest(library=name):
                symbols = dynamic_symbols(self.library(name))
                for prefix_text in present:
                    self.assertTrue(any(s.startswith(prefix_text) for s in symbols), prefix_text)
                for part in absent:
                    self.assertEqual([s for s in symbols if part in s], [])

    def test_examples_and_a_plugin_build_with_cmake_and_run(self):
        builds = os.path.join(scratch, "cmake-builds")
        build_with_cmake(builds, prefix)
        self.check_examples_and_plugin(builds)
        # The plugin brings the libraries in, found through its own search path.
        plugin = os.path.join(builds, "plugin", "liblinks_plugin.so")
        self.assertIn("libscraper_html.so", run(["readelf", "-d", plugin]))
        host = os.path.join(builds, "plugin", "plugin_host")
        self.assertNotIn("libscraper", run(["readelf", "-d", host]))

    @needs_pkg_config
    def test_examples_and_a_plugin_build_with_pkg_config_and_run(self):
        builds = os.path.join(scratch, "pkg-config-builds")
        build_examples_with_pkg_config(builds, prefix, libdir=libdir)
        self.check_examples_and_plugin(builds)

    @needs_pkg_config
    def test_pkg_config_links_the_shared_libraries(self):
        libs = pkg_config(prefix, "--libs", libdir=libdir)
        self.assertEqual([flag for flag in libs if flag.startswith("-l")],
                         ["-lscraper_html", "-lscraper_tree", "-lscraper_fetch", "-lscraper_base"])
        # dlopen is the shared fetch library's own need; a static link asks for it.
        self.assertIn("-ldl", pkg_config(prefix, "--libs", "--static", libdir=libdir))

    def test_tool_is_linked_with_the_static_libraries_and_runs(self):
        tool = os.path.join(prefix, "bin", "scraper")
        self.assertNotIn("libscraper", run(["readelf", "-d", tool]))
        self.check_tool(tool)


if __name__ == "__main__":
    unittest.main(verbosity=2)
