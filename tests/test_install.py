# SPDX-License-Identifier: Apache-2.0
"""Installing the libraries: `cmake --install` of the build folder into a scratch prefix (static
libraries, or shared ones where the build folder has SCRAPER_SHARED_LIBS), and `make install` /
`make uninstall` of the static ones for the other usual prefix; programs and a plugin built
against the installed libraries, with CMake and with pkg-config. The installed tool is run
against a page served on 127.0.0.1. The shared libraries have their own test too,
test_install_shared.py, whatever the build folder's setting, and the Debian packages theirs, test_debian_packages.py."""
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
                             build_examples_with_pkg_config, build_project, build_with_cmake,
                             built_shared, cache_value, check_installed_examples,
                             check_library_layout, check_missing_component,
                             installed_headers, needs_pkg_config, pkg_config, project_version,
                             run, LIBRARIES)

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


def make_env(**settings):
    """The environment of a make run of ours: without what an outer make (make test) passes on,
    so that only the variables given here and on the command line count."""
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    env.update(settings)
    return env


def multiarch_libdir(install_prefix):
    """GNUInstallDirs' library folder for install_prefix: the multiarch one under /usr on
    Debian."""
    if install_prefix == "/usr" and shutil.which("dpkg-architecture"):
        return "lib/" + run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).strip()
    return "lib"


class InstallTree(unittest.TestCase, ToolRun, ExampleRuns):
    def test_layout(self):
        self.assertTrue(os.access(os.path.join(prefix, "bin", "scraper"), os.X_OK))
        with gzip.open(os.path.join(prefix, "share", "man", "man1", "scraper.1.gz")) as f:
            with open(os.path.join(ROOT, "man", "scraper.1"), "rb") as source:
                self.assertEqual(f.read(), source.read())
        check_library_layout(self, prefix, cache_value("CMAKE_INSTALL_LIBDIR"),
                             shared=built_shared())
        for name in ["README.md", "CHANGELOG.md"]:
            with open(os.path.join(prefix, "share", "doc", "scraper", name), "rb") as f:
                with open(os.path.join(ROOT, name), "rb") as source:
                    self.assertEqual(f.read(), source.read())
        check_installed_examples(self, os.path.join(prefix, "share", "doc", "scraper", "examples"))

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

    def test_examples_and_a_plugin_build_with_cmake_and_run(self):
        # The installed copies of the examples, as a user finds them.
        builds = os.path.join(scratch, "cmake-builds")
        build_with_cmake(builds, prefix, os.path.join(prefix, "share", "doc", "scraper", "examples"))
        self.check_examples_and_plugin(builds)

    @needs_pkg_config
    def test_examples_and_a_plugin_build_with_pkg_config_and_run(self):
        builds = os.path.join(scratch, "pkg-config-builds")
        build_examples_with_pkg_config(builds, prefix)
        self.check_examples_and_plugin(builds)

    @needs_pkg_config
    def test_pkg_config_names_the_version_and_the_installed_files(self):
        self.assertEqual(pkg_config(prefix, "--modversion"), [project_version()])
        self.assertEqual(pkg_config(prefix, "--print-requires"), [])
        # The prefix as installed, not found from the file's own folder.
        self.assertEqual(pkg_config(prefix, "--variable=prefix"), [prefix])
        self.assertEqual(pkg_config(prefix, "--variable=cxx_standard"), ["c++20"])
        self.assertEqual([flag for flag in pkg_config(prefix, "--cflags") if flag.startswith("-I")],
                         ["-I" + os.path.join(prefix, "include")])
        libs = pkg_config(prefix, "--libs")
        libdir = os.path.join(prefix, cache_value("CMAKE_INSTALL_LIBDIR"))
        self.assertEqual([flag for flag in libs if flag.startswith("-L")], ["-L" + libdir])
        self.assertEqual({flag for flag in libs if flag.startswith("-lscraper_")},
                         {"-lscraper_" + library for library in LIBRARIES})
        # Static libraries: the program takes on fetch's need of dlopen, which a shared fetch
        # library has itself.
        shared = built_shared()
        self.assertEqual("-ldl" in libs, not shared, libs)
        for flag in libs:
            if flag.startswith("-lscraper_"):
                library = "lib%s.%s" % (flag[2:], "so" if shared else "a")
                self.assertTrue(os.path.isfile(os.path.join(libdir, library)), flag)

    def test_version_check_accepts_the_same_minor_version_only(self):
        major, minor, patch = (int(part) for part in project_version().split("."))
        cases = [("%d.%d" % (major, minor), True), (project_version(), True),
                 ("%d.%d.%d" % (major, minor, patch + 1), False),
                 ("%d.%d" % (major, minor + 1), False), ("%d" % (major + 1), False)]
        if minor > 0:
            # Before 1.0 an older minor version asks for another API.
            cases.append(("%d.%d" % (major, minor - 1), major > 0))
        for index, (asked, found) in enumerate(cases):
            with self.subTest(asked=asked):
                source = os.path.join(scratch, "version-%d" % index)
                os.makedirs(source)
                with open(os.path.join(source, "CMakeLists.txt"), "w", encoding="utf-8") as f:
                    f.write("cmake_minimum_required(VERSION 3.25)\n"
                            "project(version LANGUAGES CXX)\n"
                            "find_package(scraper %s CONFIG REQUIRED COMPONENTS base)\n" % asked)
                result = subprocess.run(["cmake", "-S", source, "-B", os.path.join(source, "b"),
                                         "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + prefix],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(result.returncode == 0, found, result.stdout.decode())

    def test_every_installed_header_compiles_on_its_own_with_the_package_settings(self):
        source = os.path.join(scratch, "headers")
        os.makedirs(source)
        files = []
        for header in installed_headers(os.path.join(prefix, "include")):
            name = header.replace("/", "_").replace(".h", ".cpp")
            with open(os.path.join(source, name), "w", encoding="utf-8") as f:
                # Twice: the second inclusion must be a no-op.
                f.write('#include "%s"\n#include "%s"\n' % (header, header))
            files.append(name)
        with open(os.path.join(source, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\n"
                    "project(headers LANGUAGES CXX)\n"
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


class MakeInstall(unittest.TestCase):
    """`make install PREFIX=...` with DESTDIR, in a build folder of its own: first for the usual
    prefix other than the build's, then, in the same folder, for the build's own (of /usr, whose
    library folder is the multiarch one on Debian, and /usr/local). Each configures the folder
    for its prefix; `make uninstall` removes what the last one installed."""

    @classmethod
    def setUpClass(cls):
        configured = cache_value("CMAKE_INSTALL_PREFIX")
        cls.prefixes = ["/usr/local" if configured == "/usr" else "/usr", configured]
        cls.build = os.path.join(scratch, "make-install-build")
        cls.roots = []
        for index, install_prefix in enumerate(cls.prefixes):
            root = os.path.join(scratch, "make-install-root-%d" % index)
            run(["make", "-C", ROOT, "install", "BUILD_DIR=" + cls.build,
                 "PREFIX=" + install_prefix, "JOBS=3"],
                env=make_env(DESTDIR=root, CXX=cache_value("CMAKE_CXX_COMPILER")))
            cls.roots.append(root)

    def test_layout_for_each_prefix(self):
        for root, install_prefix in zip(self.roots, self.prefixes):
            with self.subTest(prefix=install_prefix):
                where = root + install_prefix
                libdir = multiarch_libdir(install_prefix)
                check_library_layout(self, where, libdir)
                self.assertTrue(os.access(os.path.join(where, "bin", "scraper"), os.X_OK))
                for name in ["README.md", "CHANGELOG.md"]:
                    self.assertTrue(os.path.isfile(os.path.join(where, "share", "doc",
                                                                "scraper", name)))
                check_installed_examples(self, os.path.join(where, "share", "doc", "scraper",
                                                            "examples"))
                with open(os.path.join(where, libdir, "pkgconfig", "scraper.pc"),
                          encoding="utf-8") as f:
                    self.assertIn("\nprefix=%s\n" % install_prefix, f.read())

    def test_missing_component_is_reported(self):
        check_missing_component(self, self.roots[0] + self.prefixes[0],
                                os.path.join(scratch, "missing-make-install"))

    def test_example_builds_against_it(self):
        build = os.path.join(scratch, "html_links-make-install")
        build_project(os.path.join(ROOT, "examples", "html_links"), build,
                      self.roots[0] + self.prefixes[0])
        links = subprocess.run([os.path.join(build, "html_links")], input=PAGE,
                               stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(links.stdout, b"/out\n/one\n/two\n<a name=\"n\">three</a>\n")

    def test_uninstall_removes_what_install_put_there(self):
        # A copy of the last install, with a file of someone else's in a folder it shares.
        root = os.path.join(scratch, "uninstall-root")
        install_prefix = self.prefixes[1]
        shutil.copytree(self.roots[1], root, symlinks=True)
        other = os.path.join(root + install_prefix, "share", "man", "man1", "other.1.gz")
        open(other, "w").close()
        manifest = os.path.join(self.build, "install_manifest.txt")
        with open(manifest, encoding="utf-8") as f:
            self.assertIn(install_prefix + "/bin/scraper", f.read().split())
        run(["make", "-C", ROOT, "uninstall", "BUILD_DIR=" + self.build],
            env=make_env(DESTDIR=root))
        left = sorted(os.path.relpath(os.path.join(folder, name), root)
                      for folder, folders, files in os.walk(root) for name in folders + files)
        self.assertEqual([path for path in left if "scraper" in path], [])
        self.assertIn(os.path.relpath(other, root), left)


def tree_of(top):
    """Every folder and file under top, relative to it."""
    return sorted(os.path.relpath(os.path.join(folder, name), top)
                  for folder, folders, files in os.walk(top) for name in folders + files)


class Uninstall(unittest.TestCase):
    """`make uninstall` after an install of the build folder into a prefix whose path holds
    "scraper", as a user's home folder of that name would: it removes the installed files and the
    folders the install made, and leaves what was there before."""

    def test_removes_what_the_install_made_only(self):
        common = ["bin", "lib", "include", "share/man/man1"]
        # the prefix below the case's folder, folders there before, installs in a row, files put
        # there between install and uninstall: what stays, besides what was there before
        cases = [
            ("prefix there, with its usual folders", "x/scraper/.local", common, 1, [], []),
            ("prefix there, empty", "scraper", [""], 1, [], []),
            ("prefix made by the install", "home/scraper/.local", [], 1, [], []),
            ("two installs in a row", "x/scraper/.local", common, 2, [], []),
            ("a file of someone else's in a folder the install made",
             "x/scraper/.local", common, 1, ["include/scraper/mine.h"],
             ["include/scraper", "include/scraper/mine.h"]),
        ]
        for number, (name, below, before, installs, added, kept) in enumerate(cases):
            with self.subTest(name):
                top = os.path.join(scratch, "uninstall-%d" % number)
                install_prefix = os.path.join(top, below)
                os.makedirs(top)
                for folder in before:
                    os.makedirs(os.path.join(install_prefix, folder), exist_ok=True)
                there_before = tree_of(top)
                for _ in range(installs):
                    run(["cmake", "--install", BUILD, "--prefix", install_prefix])
                self.assertTrue(os.path.isfile(os.path.join(install_prefix, "bin", "scraper")))
                for path in added:
                    open(os.path.join(install_prefix, path), "w").close()
                run(["make", "-C", ROOT, "uninstall", "BUILD_DIR=" + BUILD], env=make_env())
                self.assertEqual(tree_of(top), sorted(
                    there_before + [os.path.join(below, path) for path in kept]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
