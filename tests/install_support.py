# SPDX-License-Identifier: Apache-2.0
"""What the install and package tests share: the project's facts, the served page, builds
against an installed package (CMake and pkg-config), and the checks of the examples and of an
installed tool."""
import atexit
import glob
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from certificates import TestPki  # noqa: E402
from e2e import TOOL, run_tool  # noqa: E402
from loopback_servers import ScriptedServer, TlsServer, response  # noqa: E402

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


# Headers that stay in the source tree: the libraries' own helpers, which no installed header
# includes, and the tests' support.
INTERNAL_HEADERS = {"byte_words.h", "memory_pages.h", "node_pool.h", "repeat_cache.h",
                    "entity_table.h", "text_room.h", "tls_constants.h", "decimal_integer.h"}
# What programs include first of all.
ENTRY_HEADERS = {"scraper/html/html_parser.h", "scraper/fetch/http_client.h",
                 "scraper/fetch/net/tls_context.h", "scraper/tree/text_form.h",
                 "scraper/base/error.h", "scraper/version.h"}


def installed_headers(include):
    return sorted(os.path.relpath(path, include)
                  for path in glob.glob(os.path.join(include, "**", "*.h"), recursive=True))


def check_installed_headers(test, include):
    """The headers under include: those programs include and those they need, no more. Every
    other installed file there is a header."""
    files = {os.path.relpath(path, include)
             for path in glob.glob(os.path.join(include, "**", "*"), recursive=True)
             if os.path.isfile(path)}
    installed = set(installed_headers(include))
    test.assertEqual(files, installed)
    test.assertEqual(ENTRY_HEADERS - installed, set())
    for header in sorted(installed):
        name = os.path.basename(header)
        test.assertNotIn(name, INTERNAL_HEADERS, header)
        test.assertFalse("_test" in name or name.startswith("test_"), header)
        with open(os.path.join(include, header), encoding="utf-8") as f:
            needed = re.findall(r'^#include ["<](scraper/[^">]+)[">]', f.read(), re.M)
        test.assertEqual([n for n in needed if n not in installed], [], header)
    # Each installed header is one of the sources, or one the build writes from a .h.in.
    for header in installed:
        test.assertTrue(os.path.isfile(os.path.join(ROOT, header)) or
                        os.path.isfile(os.path.join(ROOT, header + ".in")), header)


def cache_value(name, build=None):
    """A setting of a CMake build folder: the tool's unless given."""
    with open(os.path.join(build or BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
        return re.search(r"^%s:\w+=(.*)$" % name, f.read(), re.M).group(1)


def built_shared(build=None):
    """Whether a build folder (the tool's unless given) installs the shared libraries."""
    return cache_value("SCRAPER_SHARED_LIBS", build).upper() in ("ON", "1", "TRUE", "YES", "Y")


_pki = []


def test_pki():
    """The test CAs and server certificates (certificates.TestPki), made once per process."""
    if not _pki:
        folder = tempfile.mkdtemp(prefix="scraper-example-pki-")
        atexit.register(shutil.rmtree, folder, True)
        _pki.append(TestPki(folder))
    return _pki[0]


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


def examples():
    """The folders of examples/: each one program of the folder's name, from its .cpp files."""
    return sorted(os.path.basename(os.path.dirname(path))
                  for path in glob.glob(os.path.join(ROOT, "examples", "*", "")))


def pkg_config(prefix, *options, libdir=None, sysroot=None):
    """pkg-config's answer for the scraper package installed under prefix (its libraries in
    prefix/libdir, the build's CMAKE_INSTALL_LIBDIR unless given), split into words. With
    sysroot, prefix is where the package's own prefix lies under sysroot, as for an unpacked
    package."""
    libdir = libdir or cache_value("CMAKE_INSTALL_LIBDIR")
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, libdir, "pkgconfig"))
    if sysroot:
        env["PKG_CONFIG_SYSROOT_DIR"] = sysroot
    result = subprocess.run(["pkg-config", *options, "scraper"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    if result.returncode != 0:
        raise AssertionError("pkg-config %s scraper failed:\n%s"
                             % (" ".join(options), result.stderr.decode(errors="replace")))
    return shlex.split(result.stdout.decode())


PLUGIN = os.path.join(ROOT, "tests", "install_plugin")
WARNINGS = ["-Wall", "-Wextra", "-Wpedantic", "-Werror"]


def build_examples_with_pkg_config(builds, prefix, libdir=None, sysroot=None):
    """Compiles every example, and the plugin with its host, against the package under prefix
    with what pkg-config gives, into builds/<name>/<name> as the CMake builds lay them out
    (builds/plugin/ for the plugin). Programs find shared libraries through a search path to the
    library folder, which static ones ignore."""
    cflags = pkg_config(prefix, "--cflags", libdir=libdir, sysroot=sysroot)
    libs = pkg_config(prefix, "--libs", libdir=libdir, sysroot=sysroot)
    libs += ["-Wl,-rpath," + flag[2:] for flag in libs if flag.startswith("-L")]
    for example in examples():
        sources = sorted(glob.glob(os.path.join(ROOT, "examples", example, "*.cpp")))
        os.makedirs(os.path.join(builds, example))
        # The libraries after the sources: the linker takes from a static library only what
        # the objects before it need.
        run(["g++", "-std=c++20", *WARNINGS, *cflags, *sources,
             "-o", os.path.join(builds, example, example), *libs])
    plugin = os.path.join(builds, "plugin")
    os.makedirs(plugin)
    run(["g++", "-std=c++20", "-shared", "-fPIC", *WARNINGS, *cflags,
         os.path.join(PLUGIN, "links_plugin.cpp"), "-o", os.path.join(plugin, "links_plugin.so"),
         *libs])
    # As in tests/install_plugin/CMakeLists.txt: the host takes the libraries' link flags.
    run(["g++", *WARNINGS, os.path.join(PLUGIN, "plugin_host.cpp"),
         "-o", os.path.join(plugin, "plugin_host"), "-Wl,--as-needed", *libs, "-ldl"])


needs_pkg_config = unittest.skipIf(shutil.which("pkg-config") is None,
                                   "pkg-config is not installed (tools/install-deps)")


def build_project(source, build, prefix):
    """Configures and builds a CMake project that finds the package under prefix; returns the
    configure output. The project says no C++ standard: the package's targets bring theirs."""
    output = run(["cmake", "-S", source, "-B", build, "-G", "Ninja",
                  "-DCMAKE_PREFIX_PATH=" + prefix])
    # A few jobs only: the other tests of the suite run at the same time.
    run(["cmake", "--build", build, "--parallel", "3"])
    return output


def build_with_cmake(builds, prefix, examples_folder=None):
    """Builds every example into builds/<name>/ and the plugin with its host into
    builds/plugin/, with CMake against the package under prefix. The examples are those of the
    source tree, or the copies in examples_folder (as installed)."""
    for example in examples():
        build_project(os.path.join(examples_folder or os.path.join(ROOT, "examples"), example),
                      os.path.join(builds, example), prefix)
    build_project(PLUGIN, os.path.join(builds, "plugin"), prefix)


class ExampleRuns:
    """The same runs and checks for the examples however they were built."""

    def check_examples(self, builds):
        """Runs every example built into builds/<name>/<name>."""
        for example in examples():
            with self.subTest(example=example):
                check = getattr(self, "check_" + example, None)
                self.assertIsNotNone(check, "no run check for examples/" + example)
                check(os.path.join(builds, example, example))

    def check_examples_and_plugin(self, builds):
        """Runs the examples and the plugin built into builds (build_with_cmake,
        build_examples_with_pkg_config)."""
        self.check_examples(builds)
        plugin = glob.glob(os.path.join(builds, "plugin", "*links_plugin.so"))
        self.assertEqual(len(plugin), 1, os.listdir(os.path.join(builds, "plugin")))
        self.check_plugin(os.path.join(builds, "plugin", "plugin_host"), plugin[0])

    def check_plugin(self, host, plugin):
        missing = "/nonexistent/ca.pem"
        got = subprocess.run([host, plugin, missing], input=PAGE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((got.returncode, got.stderr), (0, b""))
        self.assertEqual(got.stdout, b"4 links\nIOError: Cannot read the CA file %s: "
                                     b"No such file or directory\n" % missing.encode())

    def check_html_links(self, program):
        links = subprocess.run([program], input=PAGE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(links.stderr, b"")
        self.assertEqual(links.stdout, b"/out\n/one\n/two\n<a name=\"n\">three</a>\n")
        # A file named on the command line; attribute names in any case count as href.
        with tempfile.NamedTemporaryFile(suffix=".html") as page_file:
            page_file.write(b"<A HREF=\"/caps\">caps</A><p><a Href=\"\">empty</a>"
                            b"<a title=\"t\">none</a></p>")
            page_file.flush()
            links = subprocess.run([program, page_file.name], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((links.returncode, links.stderr), (0, b""))
        self.assertEqual(links.stdout, b"/caps\n\n<a title=\"t\">none</a>\n")

    def check_tree_walk(self, program):
        # The markup problems, the outline and the links: a link inside a script string is an
        # element like any other, and a lone element is the root, which findAll leaves out.
        cases = [
            (b"<div><script>var s = \"<a href='/x'>x</a>\";</script><A HREF=\"/top\">top <b>b</b>"
             b"</A></div><p>x</div>",
             b"stdin(1, 98) Error: </p> expected\n"
             b"document\n  div\n    script\n      xnText \"var s = \"\"\n"
             b"      a href=\"/x\"\n        xnText \"x\"\n      xnText \"\";\"\n"
             b"    a HREF=\"/top\"\n      xnText \"top \"\n      b\n        xnText \"b\"\n"
             b"  p\n    xnText \"x\"\n"
             b"/x  <a href=\"/x\">x</a>\n/top  <a HREF=\"/top\">top <b>b</b></a>\n"),
            (b"<a href=\"/only\">only</a>",
             b"a href=\"/only\"\n  xnText \"only\"\n/only  <a href=\"/only\">only</a>\n"),
            (b"a &amp; b", b"document\n  xnText \"a \"\n  xnText \"&\"\n  xnText \" \"\n"
                           b"  xnText \"b\"\n"),
        ]
        for page, expected in cases:
            got = subprocess.run([program], input=page, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=60)
            self.assertEqual((got.returncode, got.stderr), (0, b""), page)
            self.assertEqual(got.stdout, expected)

    def check_page_links(self, program):
        # A redirect to the page, then the page; a missing page is an HttpRequestError.
        redirect = response(b"", status=b"302 Found",
                            headers=b"Location: http://127.0.0.1:{port}/page\r\n")
        with ScriptedServer([redirect, response(PAGE)]) as server:
            got = subprocess.run([program, "http://127.0.0.1:%d/" % server.port],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((got.returncode, got.stderr), (0, b""))
        self.assertEqual(got.stdout, b"/out\n/one\n/two\n")
        self.assertEqual([head.split(b" ")[1] for _, head in server.requests], [b"/", b"/page"])
        with ScriptedServer([response(b"gone", status=b"404 Not Found")]) as server:
            got = subprocess.run([program, "http://127.0.0.1:%d/" % server.port],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((got.returncode, got.stdout), (1, b""))
        self.assertEqual(got.stderr, b"page_links: 404 Not Found [HttpRequestError]\n")

    def check_thread_pages(self, program):
        with tempfile.TemporaryDirectory() as folder:
            names = []
            for index, page in enumerate([PAGE, b"<a>1</a><a>2</a>", b""]):
                names.append(os.path.join(folder, "page%d.html" % index))
                with open(names[-1], "wb") as f:
                    f.write(page)
            missing = os.path.join(folder, "missing.html")
            got = subprocess.run([program, *names, missing], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((got.returncode, got.stderr), (1, b""))
        self.assertEqual(got.stdout.decode().splitlines(),
                         ["%s: 4 links" % names[0], "%s: 2 links" % names[1],
                          "%s: 0 links" % names[2], "%s: cannot read" % missing])

    def check_http_get(self, program):
        with page_server(1) as server:
            got = subprocess.run([program, "http://127.0.0.1:%d/" % server.port],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((got.returncode, got.stderr), (0, b""))
        self.assertEqual(got.stdout, b"200 OK\n%d bytes\n" % len(PAGE))
        self.assertEqual(user_agent(server), "scraper/" + project_version())
        # A server that takes the request and never answers: the program tells the timeout
        # apart by its kind.
        with socket.socket() as silent:
            silent.bind(("127.0.0.1", 0))
            silent.listen(1)
            got = subprocess.run([program, "http://127.0.0.1:%d/" % silent.getsockname()[1],
                                  "300"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 timeout=60)
        self.assertEqual(got.returncode, 3, got.stderr)
        self.assertEqual(got.stderr, b"http_get: timed out after 300 ms waiting for data "
                                     b"[TimeoutError]\n")


    def check_fetch_errors(self, program):
        def fetch(url, *ca_file):
            got = subprocess.run([program, url, *ca_file], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=60)
            return got.returncode, got.stdout, got.stderr

        pki = test_pki()
        reply = response(PAGE)
        with TlsServer(pki.good, reply) as server:
            url = "https://127.0.0.1:%d/" % server.port
            self.assertEqual(fetch(url, pki.ca), (0, b"%d bytes\n" % len(PAGE), b""))
            # The same server, trusting another CA: its chain does not verify.
            status, out, err = fetch(url, pki.other_ca)
            self.assertEqual((status, out), (3, b""), err)
            self.assertRegex(err, rb"^fetch_errors: the certificate is not trusted \(error:"
                                  rb"[0-9A-F]+:SSL routines:.*certificate verify failed\)\n$")
        # A certificate of the trusted CA for other.test only.
        with TlsServer(pki.other_name, reply) as server:
            self.assertEqual(fetch("https://127.0.0.1:%d/" % server.port, pki.ca),
                             (4, b"", b"fetch_errors: the certificate does not name the host\n"))
        with ScriptedServer([response(b"gone", status=b"404 Not Found")]) as server:
            self.assertEqual(fetch("http://127.0.0.1:%d/x" % server.port),
                             (5, b"", b"fetch_errors: the server answered 404\n"))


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


def check_library_layout(test, prefix, libdir, shared=False):
    """The libraries and the CMake package under prefix/libdir (GNUInstallDirs' choice: lib, or
    the multiarch folder for /usr on Debian), the public headers under prefix/include: static
    libraries, or with shared their shared forms, each with its SONAME and the links to it."""
    folder = os.path.join(prefix, libdir)
    soversion = ".".join(project_version().split(".")[:2])
    for library in LIBRARIES:
        name = "libscraper_%s" % library
        test.assertEqual(os.path.isfile(os.path.join(folder, name + ".a")), not shared, library)
        if not shared:
            test.assertEqual(glob.glob(os.path.join(folder, name + ".so*")), [])
            continue
        soname = "%s.so.%s" % (name, soversion)
        test.assertEqual(os.readlink(os.path.join(folder, name + ".so")), soname)
        test.assertEqual(os.readlink(os.path.join(folder, soname)),
                         "%s.so.%s" % (name, project_version()))
        test.assertRegex(run(["readelf", "-d", os.path.join(folder, soname)]),
                         r"\(SONAME\)\s+Library soname: \[%s\]" % re.escape(soname))
    for name in ["scraperConfig.cmake", "scraperConfigVersion.cmake", "scraperTargets.cmake"]:
        test.assertTrue(os.path.isfile(os.path.join(folder, "cmake", "scraper", name)))
    check_installed_headers(test, os.path.join(prefix, "include"))
    test.assertTrue(os.path.isfile(os.path.join(folder, "pkgconfig", "scraper.pc")))


def check_installed_examples(test, folder):
    """The examples under folder: every file of examples/, as it is in the source tree."""
    source = os.path.join(ROOT, "examples")
    expected = sorted(os.path.relpath(path, source)
                      for path in glob.glob(os.path.join(source, "**", "*"), recursive=True)
                      if os.path.isfile(path))
    got = sorted(os.path.relpath(path, folder)
                 for path in glob.glob(os.path.join(folder, "**", "*"), recursive=True)
                 if os.path.isfile(path))
    test.assertEqual(got, expected)
    for name in expected:
        with open(os.path.join(folder, name), "rb") as f:
            with open(os.path.join(source, name), "rb") as original:
                test.assertEqual(f.read(), original.read(), name)


def check_missing_component(test, prefix, source):
    """A project that asks the package under prefix for a component it lacks fails with the
    package's own reason. C++ is enabled as in any consumer: without a language CMake does not
    know the multiarch folder and would not find the package there."""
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
