"""Installing: `cmake --install` into a scratch prefix, programs built against the installed
libraries, and the Debian packages that `make deb` builds, installed into a scratch root. The
installed tool is run against a page served on 127.0.0.1."""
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
        for library in LIBRARIES:
            self.assertTrue(os.path.isfile(os.path.join(prefix, "lib",
                                                        "libscraper_%s.a" % library)), library)
        for name in ["scraperConfig.cmake", "scraperConfigVersion.cmake", "scraperTargets.cmake"]:
            self.assertTrue(os.path.isfile(os.path.join(prefix, "lib", "cmake", "scraper", name)))
        include = os.path.join(prefix, "include")
        installed = {os.path.relpath(path, include)
                     for path in glob.glob(os.path.join(include, "**", "*"), recursive=True)
                     if os.path.isfile(path)}
        self.assertEqual(installed, public_headers())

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
        # A file named on the command line; attribute names in any case count as href.
        page_file = os.path.join(scratch, "capitals.html")
        with open(page_file, "wb") as f:
            f.write(b"<A HREF=\"/caps\">caps</A><p><a Href=\"\">empty</a>"
                    b"<a title=\"t\">none</a></p>")
        links = subprocess.run([os.path.join(builds, "html_links", "html_links"), page_file],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((links.returncode, links.stderr), (0, b""))
        self.assertEqual(links.stdout, b"/caps\n\n<a title=\"t\">none</a>\n")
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
        source = os.path.join(scratch, "missing")
        os.makedirs(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\n"
                    "project(missing LANGUAGES NONE)\n"
                    "find_package(scraper CONFIG REQUIRED COMPONENTS html spider)\n")
        result = subprocess.run(["cmake", "-S", source, "-B", os.path.join(source, "build"),
                                 "-DCMAKE_PREFIX_PATH=" + prefix], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b"spider", result.stdout)


def deb_field(package, field):
    return run(["dpkg-deb", "-f", package, field]).strip()


def deb_files(package):
    listing = run(["dpkg-deb", "-c", package])
    return {line.split()[-1].lstrip(".") for line in listing.splitlines()
            if not line.startswith("d")}


def satisfied_here(clause):
    """Whether one alternative of a Depends clause is installed on this machine."""
    for alternative in clause.split("|"):
        m = re.fullmatch(r"\s*([\w.+-]+)\s*(?:\(\s*([<>=]+)\s*([^)\s]+)\s*\))?\s*", alternative)
        name, relation, version = m.groups()
        query = subprocess.run(["dpkg-query", "-W", "-f=${Status} ${Version}", name],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        status = query.stdout.decode()
        if query.returncode != 0 or not status.startswith("install ok installed"):
            continue
        if relation is None or subprocess.run(
                ["dpkg", "--compare-versions", status.split()[-1], relation, version]
        ).returncode == 0:
            return True
    return False


@unittest.skipIf(shutil.which("dpkg-deb") is None or shutil.which("dpkg-shlibdeps") is None,
                 "dpkg-deb and dpkg-shlibdeps are needed (tools/install-deps installs dpkg-dev)")
class DebianPackages(unittest.TestCase, ToolRun):
    @classmethod
    def setUpClass(cls):
        # What `make deb` runs, with the packages written to the scratch folder.
        out = os.path.join(scratch, "packages")
        run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
             "-B", out])
        version = project_version()
        cls.tool = glob.glob(os.path.join(out, "scraper_%s_*.deb" % version))[0]
        cls.dev = glob.glob(os.path.join(out, "libscraper-dev_%s_*.deb" % version))[0]

    def test_tool_package_fields_and_contents(self):
        self.assertEqual(deb_field(self.tool, "Package"), "scraper")
        self.assertEqual(deb_field(self.tool, "Version"), project_version())
        clauses = [c.strip() for c in deb_field(self.tool, "Depends").split(",")]
        # Opened with dlopen and read as files: no scan of the program can find these two.
        self.assertIn("ca-certificates", clauses)
        self.assertTrue(any(re.match(r"libssl3\b", a.strip())
                            for c in clauses for a in c.split("|")), clauses)
        self.assertTrue(any(c.startswith("libc6") for c in clauses), clauses)
        self.assertEqual(deb_files(self.tool),
                         {"/usr/bin/scraper", "/usr/share/man/man1/scraper.1.gz"})

    @unittest.skipIf(shutil.which("dpkg-query") is None, "dpkg-query is not installed")
    def test_every_dependency_is_met_on_this_machine(self):
        clauses = deb_field(self.tool, "Depends").split(",")
        self.assertEqual([c for c in clauses if not satisfied_here(c)], [])

    def test_dev_package_contents(self):
        self.assertEqual(deb_field(self.dev, "Package"), "libscraper-dev")
        files = deb_files(self.dev)
        headers = {f[len("/usr/include/"):] for f in files
                   if f.startswith("/usr/include/scraper/")}
        self.assertEqual(headers, public_headers())
        self.assertTrue(any(f.endswith("/cmake/scraper/scraperConfig.cmake") for f in files))
        self.assertTrue(any(f.endswith("/libscraper_fetch.a") for f in files))
        self.assertFalse(any(f.startswith("/usr/bin/") for f in files))

    def test_unpacked_tool_runs(self):
        root = os.path.join(scratch, "unpacked")
        run(["dpkg-deb", "-x", self.tool, root])
        self.check_tool(os.path.join(root, "usr", "bin", "scraper"))

    @unittest.skipIf(shutil.which("dpkg") is None, "dpkg is not installed")
    @unittest.skipIf(os.geteuid() != 0, "installing with dpkg into a scratch root needs root")
    def test_package_installs_runs_and_removes_in_a_scratch_root(self):
        root = os.path.join(scratch, "root")
        admin = os.path.join(root, "var", "lib", "dpkg")
        for folder in ["info", "updates", "triggers"]:
            os.makedirs(os.path.join(admin, folder))
        for name in ["status", "available"]:
            open(os.path.join(admin, name), "w").close()
        # The scratch root's own database is empty, so its dependencies are met by this
        # machine's packages (test_every_dependency_is_met_on_this_machine), not there.
        run(["dpkg", "--root=" + root, "--force-depends", "--force-script-chrootless", "-i",
             self.tool])
        status = run(["dpkg-query", "--admindir=" + admin, "-W", "-f=${Status}", "scraper"])
        self.assertEqual(status, "install ok installed")
        self.check_tool(os.path.join(root, "usr", "bin", "scraper"))
        run(["dpkg", "--root=" + root, "--force-depends", "-r", "scraper"])
        self.assertFalse(os.path.exists(os.path.join(root, "usr", "bin", "scraper")))
        self.assertFalse(os.path.exists(os.path.join(root, "usr", "share", "man", "man1",
                                                     "scraper.1.gz")))

    def test_consumer_builds_against_the_unpacked_dev_package(self):
        root = os.path.join(scratch, "dev")
        run(["dpkg-deb", "-x", self.dev, root])
        build = os.path.join(scratch, "html_links-from-deb")
        build_project(os.path.join(ROOT, "examples", "html_links"), build,
                      os.path.join(root, "usr"))
        links = subprocess.run([os.path.join(build, "html_links")], input=PAGE,
                               stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(links.stdout, b"/out\n/one\n/two\n<a name=\"n\">three</a>\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
