# SPDX-License-Identifier: Apache-2.0
"""Installing: `cmake --install` into a scratch prefix, for the build's own prefix and for the
other usual one, and programs built against the installed libraries. The installed tool is run
against a page served on 127.0.0.1. The Debian packages have their own test,
test_debian_packages.py."""
import concurrent.futures
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from install_support import (BUILD, PAGE, ROOT, ExampleRuns, ToolRun,  # noqa: E402
                             build_examples_with_pkg_config, build_project, cache_value,
                             check_library_layout, check_missing_component, examples,
                             installed_headers, needs_pkg_config, pkg_config, project_version,
                             public_headers, run, LIBRARIES)

scratch = None
prefix = None


def setUpModule():
    global scratch, prefix
    if not os.path.exists(os.path.join(BUILD, "cmake_install.cmake")):
        raise unittest.SkipTest("the tool was not built in a CMake build folder: " + BUILD)
    scratch = tempfile.mkdtemp(prefix="scraper-install-")
    prefix = os.path.join(scratch, "prefix")
    run(["cmake", "--install", BUILD, "--prefix", prefix])


def tearDownModule():
    if scratch:
        shutil.rmtree(scratch, ignore_errors=True)


class InstallTree(unittest.TestCase, ToolRun, ExampleRuns):
    def test_layout(self):
        self.assertTrue(os.access(os.path.join(prefix, "bin", "scraper"), os.X_OK))
        with gzip.open(os.path.join(prefix, "share", "man", "man1", "scraper.1.gz")) as f:
            with open(os.path.join(ROOT, "man", "scraper.1"), "rb") as source:
                self.assertEqual(f.read(), source.read())
        check_library_layout(self, prefix, cache_value("CMAKE_INSTALL_LIBDIR"))

    @unittest.skipIf(shutil.which("man") is None, "man is not installed (tools/install-deps)")
    def test_installed_manual_is_found_by_man(self):
        result = subprocess.run(["man", "-M", os.path.join(prefix, "share", "man"), "scraper"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                                env=dict(os.environ, MANPAGER="cat", PAGER="cat",
                                         MANWIDTH="80", LC_ALL="C.UTF-8"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"scraper - print the links inside the div elements of a web page",
                      result.stdout)

    def test_installed_tool_fetches_a_local_page(self):
        self.check_tool(os.path.join(prefix, "bin", "scraper"))

    def test_examples_build_against_the_installed_package_and_run(self):
        builds = os.path.join(scratch, "examples")
        for example in examples():
            build_project(os.path.join(ROOT, "examples", example),
                          os.path.join(builds, example), prefix)
        self.check_examples(builds)

    @needs_pkg_config
    def test_examples_build_with_pkg_config_and_run(self):
        builds = os.path.join(scratch, "examples-pkg-config")
        build_examples_with_pkg_config(builds, prefix)
        self.check_examples(builds)

    @needs_pkg_config
    def test_pkg_config_names_the_version_and_the_installed_files(self):
        self.assertEqual(pkg_config(prefix, "--modversion"), [project_version()])
        self.assertEqual(pkg_config(prefix, "--print-requires"), [])
        self.assertEqual([os.path.realpath(flag[2:]) for flag in pkg_config(prefix, "--cflags")
                          if flag.startswith("-I")],
                         [os.path.realpath(os.path.join(prefix, "include"))])
        libs = pkg_config(prefix, "--libs")
        folders = [flag[2:] for flag in libs if flag.startswith("-L")]
        self.assertEqual([os.path.realpath(f) for f in folders],
                         [os.path.realpath(os.path.join(prefix,
                                                        cache_value("CMAKE_INSTALL_LIBDIR")))])
        self.assertEqual({flag for flag in libs if flag.startswith("-lscraper_")},
                         {"-lscraper_" + library for library in LIBRARIES})
        for flag in libs:
            if flag.startswith("-lscraper_"):
                self.assertTrue(os.path.isfile(os.path.join(folders[0],
                                                            "lib%s.a" % flag[2:])), flag)

    def test_every_public_header_compiles_on_its_own_with_the_package_settings(self):
        source = os.path.join(scratch, "headers")
        os.makedirs(source)
        files = []
        for header in sorted(public_headers()):
            name = header.replace("/", "_").replace(".h", ".cpp")
            with open(os.path.join(source, name), "w", encoding="utf-8") as f:
                # Twice: the second inclusion must be a no-op.
                f.write('#include "%s"\n#include "%s"\n' % (header, header))
            files.append(name)
        with open(os.path.join(source, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\n"
                    "project(headers LANGUAGES CXX)\n"
                    "set(CMAKE_CXX_STANDARD 20)\n"
                    "find_package(scraper CONFIG REQUIRED COMPONENTS html fetch)\n"
                    'message(STATUS "scraper version: ${scraper_VERSION}")\n'
                    "add_library(headers OBJECT %s)\n"
                    "target_compile_options(headers PRIVATE -Wall -Wextra -Wpedantic -Werror)\n"
                    "target_link_libraries(headers PRIVATE scraper::html scraper::fetch)\n"
                    % " ".join(files))
        output = build_project(source, os.path.join(scratch, "headers-build"), prefix)
        self.assertIn("scraper version: " + project_version(), output)

    def test_every_installed_header_compiles_on_its_own_with_a_plain_compiler(self):
        # Only the include folder: no CMake, no definitions on the command line.
        include = os.path.join(prefix, "include")
        source = os.path.join(scratch, "plain-headers")
        os.makedirs(source)
        compilers = [c for c in ["g++", "clang++-16"] if shutil.which(c)]
        jobs = []
        for header in installed_headers(include):
            name = os.path.join(source, header.replace("/", "_").replace(".h", ".cpp"))
            with open(name, "w", encoding="utf-8") as f:
                f.write('#include <%s>\n#include <%s>\n' % (header, header))
            jobs += [(compiler, header, name) for compiler in compilers]

        def compile_alone(job):
            compiler, header, name = job
            result = subprocess.run([compiler, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra",
                                     "-Wpedantic", "-Werror", "-I" + include, name],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            return None if result.returncode == 0 else "%s %s:\n%s" % (
                compiler, header, result.stdout.decode(errors="replace"))

        # A few jobs only: the other tests of the suite run at the same time.
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            failures = [f for f in pool.map(compile_alone, jobs) if f]
        self.assertEqual(failures, [], "\n".join(failures))
        self.assertIn("scraper/version.h", installed_headers(include))

    def test_missing_component_is_reported(self):
        check_missing_component(self, prefix, os.path.join(scratch, "missing"))


class OtherPrefixLayout(unittest.TestCase):
    """The libraries configured for the other usual prefix than the build's (/usr, whose library
    folder is the multiarch one on Debian, or /usr/local), installed with DESTDIR: the same tree
    under that prefix's library folder, which find_package searches."""

    @classmethod
    def setUpClass(cls):
        configured = cache_value("CMAKE_INSTALL_PREFIX")
        install_prefix = "/usr/local" if configured == "/usr" else "/usr"
        build = os.path.join(scratch, "other-prefix-build")
        run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
             "-DCMAKE_CXX_COMPILER=" + cache_value("CMAKE_CXX_COMPILER"),
             "-DCMAKE_INSTALL_PREFIX=" + install_prefix, "-DSCRAPER_BUILD_TESTS=OFF"])
        run(["cmake", "--build", build, "--parallel", "3", "--target"] + LIBRARIES)
        root = os.path.join(scratch, "other-prefix-root")
        run(["cmake", "--install", build, "--component", "dev"], env=dict(os.environ, DESTDIR=root))
        cls.prefix = root + install_prefix
        cls.libdir = cache_value("CMAKE_INSTALL_LIBDIR", build)

    def test_layout(self):
        check_library_layout(self, self.prefix, self.libdir)

    def test_missing_component_is_reported(self):
        check_missing_component(self, self.prefix, os.path.join(scratch, "missing-other-prefix"))

    def test_example_builds_against_it(self):
        build = os.path.join(scratch, "html_links-other-prefix")
        build_project(os.path.join(ROOT, "examples", "html_links"), build, self.prefix)
        links = subprocess.run([os.path.join(build, "html_links")], input=PAGE,
                               stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(links.stdout, b"/out\n/one\n/two\n<a name=\"n\">three</a>\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
