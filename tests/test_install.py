"""Installing: `cmake --install` into a scratch prefix, for the build's own prefix and for the
other usual one, and programs built against the installed libraries. The installed tool is run
against a page served on 127.0.0.1. The Debian packages have their own test,
test_debian_packages.py."""
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e import TOOL, run_tool  # noqa: E402
from loopback_servers import ScriptedServer, response  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
BUILD = os.path.dirname(os.path.dirname(os.path.realpath(TOOL)))
LIBRARIES = ["base", "tree", "html", "fetch"]

PAGE = (b"<html><body><a href=\"/out\">outside</a>"
        b"<div><p><a href=\"/one\">one</a></p>"
        b"<div><a href=\"/two\">two</a><a name=\"n\">three</a></div></div></body></html>")
# Every a inside every div, once per enclosing div, outermost div first.
LINK_LINES = [b'<a href="/one">one</a>', b"found key",
              b'<a href="/two">two</a>', b"found key", b'<a name="n">three</a>',
              b'<a href="/two">two</a>', b"found key", b'<a name="n">three</a>']


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(scraper VERSION (\S+)", f.read()).group(1)


def run(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s failed:\n%s" % (" ".join(command),
                                                  result.stdout.decode(errors="replace")))
    return result.stdout.decode(errors="replace")


def public_headers():
    """The headers each library folder installs: all but the tests' own."""
    found = set()
    for library in LIBRARIES:
        for path in glob.glob(os.path.join(ROOT, "scraper", library, "*.h")):
            name = os.path.basename(path)
            if "_test" in name or name.startswith("test_"):
                continue
            found.add("scraper/" + library + "/" + name)
    return found


def page_server(runs):
    """A server on 127.0.0.1 that answers runs requests with PAGE."""
    return ScriptedServer([response(PAGE, headers=b"Content-Type: text/html\r\n")] * runs)


def user_agent(server):
    """The User-Agent of the last request server received."""
    for line in server.requests[-1][1].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.lower() == b"user-agent":
            return value.strip().decode()
    return None


def cache_value(build, name):
    """A variable of a CMake build folder's cache, as configured."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep and key.partition(":")[0] == name:
                return value
    raise AssertionError("%s is not in the cache of %s" % (name, build))


def check_library_layout(test, prefix, libdir):
    """The libraries and the CMake package under prefix/libdir (GNUInstallDirs' choice: lib, or
    the multiarch folder for /usr on Debian), the public headers under prefix/include."""
    for library in LIBRARIES:
        test.assertTrue(os.path.isfile(os.path.join(prefix, libdir, "libscraper_%s.a" % library)),
                        library)
    for name in ["scraperConfig.cmake", "scraperConfigVersion.cmake", "scraperTargets.cmake"]:
        test.assertTrue(os.path.isfile(os.path.join(prefix, libdir, "cmake", "scraper", name)))
    include = os.path.join(prefix, "include")
    installed = {os.path.relpath(path, include)
                 for path in glob.glob(os.path.join(include, "**", "*"), recursive=True)
                 if os.path.isfile(path)}
    test.assertEqual(installed, public_headers())


def check_missing_component(test, prefix, folder):
    """A project that asks the package under prefix for a component it lacks fails with the
    package's own reason. C++ is enabled as in any consumer: without a language CMake does not
    know the multiarch folder and would not find the package there."""
    source = os.path.join(scratch, folder)
    os.makedirs(source)
    with open(os.path.join(source, "CMakeLists.txt"), "w", encoding="utf-8") as f:
        f.write("cmake_minimum_required(VERSION 3.25)\n"
                "project(missing LANGUAGES CXX)\n"
                "find_package(scraper CONFIG REQUIRED COMPONENTS html spider)\n")
    result = subprocess.run(["cmake", "-S", source, "-B", os.path.join(source, "build"),
                             "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + prefix],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    test.assertNotEqual(result.returncode, 0)
    test.assertIn(b"scraper has no component spider", result.stdout)


def build_project(source, build, prefix):
    """Configures and builds a CMake project that finds the package under prefix; returns the
    configure output."""
    output = run(["cmake", "-S", source, "-B", build, "-G", "Ninja",
                  "-DCMAKE_PREFIX_PATH=" + prefix])
    # A few jobs only: the other tests of the suite run at the same time.
    run(["cmake", "--build", build, "--parallel", "3"])
    return output


scratch = None
prefix = None
libdir = None  # the build's CMAKE_INSTALL_LIBDIR, relative to prefix


def setUpModule():
    global scratch, prefix, libdir
    if not os.path.exists(os.path.join(BUILD, "cmake_install.cmake")):
        raise unittest.SkipTest("the tool was not built in a CMake build folder: " + BUILD)
    libdir = cache_value(BUILD, "CMAKE_INSTALL_LIBDIR")
    scratch = tempfile.mkdtemp(prefix="scraper-install-")
    prefix = os.path.join(scratch, "prefix")
    run(["cmake", "--install", BUILD, "--prefix", prefix])


def tearDownModule():
    if scratch:
        shutil.rmtree(scratch, ignore_errors=True)


class ToolRun:
    def check_tool(self, tool):
        """Runs an installed tool on the served page: the same output as the built tool, the
        links as expected, and the project's version in the user agent."""
        with page_server(2) as server:
            url = b"http://127.0.0.1:%d/" % server.port
            built = run_tool(url + b"\n")
            installed = subprocess.run([tool], input=url + b"\n", stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(installed.stderr, b"")
        self.assertEqual(installed.returncode, 0)
        self.assertEqual(installed.stdout, built.stdout)
        lines = installed.stdout.split(b"\n")
        self.assertEqual(lines[:2], [b"URL:", b"given url is: " + url])
        self.assertEqual(lines[3:], LINK_LINES + [b""])
        self.assertEqual(user_agent(server), "scraper/" + project_version())


class InstallTree(unittest.TestCase, ToolRun):
    def test_layout(self):
        self.assertTrue(os.access(os.path.join(prefix, "bin", "scraper"), os.X_OK))
        with gzip.open(os.path.join(prefix, "share", "man", "man1", "scraper.1.gz")) as f:
            with open(os.path.join(ROOT, "man", "scraper.1"), "rb") as source:
                self.assertEqual(f.read(), source.read())
        check_library_layout(self, prefix, libdir)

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
        for example in ["html_links", "http_get"]:
            build_project(os.path.join(ROOT, "examples", example),
                          os.path.join(builds, example), prefix)
        links = subprocess.run([os.path.join(builds, "html_links", "html_links")], input=PAGE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(links.stderr, b"")
        self.assertEqual(links.stdout, b"/out\n/one\n/two\n<a name=\"n\">three</a>\n")
        with page_server(1) as server:
            got = subprocess.run([os.path.join(builds, "http_get", "http_get"),
                                  "http://127.0.0.1:%d/" % server.port],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((got.returncode, got.stderr), (0, b""))
        self.assertEqual(got.stdout, PAGE)
        self.assertEqual(user_agent(server), "scraper/" + project_version())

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

    def test_missing_component_is_reported(self):
        check_missing_component(self, prefix, "missing")


class OtherPrefixLayout(unittest.TestCase):
    """The libraries configured for the other usual prefix than the build's (/usr, whose library
    folder is the multiarch one on Debian, or /usr/local), installed with DESTDIR: the same tree
    under that prefix's library folder, which find_package searches."""

    @classmethod
    def setUpClass(cls):
        configured = cache_value(BUILD, "CMAKE_INSTALL_PREFIX")
        install_prefix = "/usr/local" if configured == "/usr" else "/usr"
        build = os.path.join(scratch, "other-prefix-build")
        run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
             "-DCMAKE_CXX_COMPILER=" + cache_value(BUILD, "CMAKE_CXX_COMPILER"),
             "-DCMAKE_INSTALL_PREFIX=" + install_prefix, "-DSCRAPER_BUILD_TESTS=OFF"])
        run(["cmake", "--build", build, "--parallel", "3", "--target"] + LIBRARIES)
        root = os.path.join(scratch, "other-prefix-root")
        run(["cmake", "--install", build, "--component", "dev"], env=dict(os.environ, DESTDIR=root))
        cls.prefix = root + install_prefix
        cls.libdir = cache_value(build, "CMAKE_INSTALL_LIBDIR")

    def test_layout(self):
        check_library_layout(self, self.prefix, self.libdir)

    def test_missing_component_is_reported(self):
        check_missing_component(self, self.prefix, "missing-other-prefix")

    def test_example_builds_against_it(self):
        build = os.path.join(scratch, "html_links-other-prefix")
        build_project(os.path.join(ROOT, "examples", "html_links"), build, self.prefix)
        links = subprocess.run([os.path.join(build, "html_links")], input=PAGE,
                               stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(links.stdout, b"/out\n/one\n/two\n<a name=\"n\">three</a>\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
