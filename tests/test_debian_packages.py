# SPDX-License-Identifier: Apache-2.0
"""The Debian packages of debian/, built as `make deb` builds them (tools/build-debs:
dpkg-buildpackage -us -uc -b in a scratch copy of the tree): lintian's verdict, the packages'
fields and contents, the hardening and stripping of what they ship, the tool unpacked and
installed into a scratch root and run against a page served on 127.0.0.1, and programs and a
plugin built against the unpacked libscraper-dev."""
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
from install_support import (LIBRARIES, ROOT, ExampleRuns, ToolRun,  # noqa: E402
                             build_examples_with_pkg_config, build_with_cmake,
                             check_installed_examples, check_installed_headers, needs_pkg_config,
                             project_version, run)

# What the tool opens with dlopen and reads as files: no scan of the program finds these.
RUN_TIME_NEEDS = ["ca-certificates", "libssl3 | libssl3t64 | libssl1.1"]
# The package build with tests off: a minute on two cores, lintian a few seconds more.
BUILD_SECONDS = 240


def deb_field(package, field):
    return run(["dpkg-deb", "-f", package, field]).strip()


def depends_clauses(package):
    return [" ".join(c.split()) for c in deb_field(package, "Depends").split(",")]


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


def section_names(path):
    """The section names of an ELF file, or of every member of an archive."""
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", run(["readelf", "-S", "-W", path]),
                          re.MULTILINE))


scratch = None


def setUpModule():
    global scratch
    missing = [t for t in ["dpkg-buildpackage", "dh", "lintian", "readelf", "strings"]
               if shutil.which(t) is None]
    if missing:
        raise unittest.SkipTest("%s missing: the package test needs debhelper, dpkg-dev, lintian "
                                "and binutils (tools/install-deps installs them)"
                                % ", ".join(missing))
    if os.environ.get("SCRAPER_SANITIZED"):
        raise unittest.SkipTest("the packages do not depend on the build folder's settings: the "
                                "plain build's suite builds and checks them")
    scratch = tempfile.mkdtemp(prefix="scraper-debs-")


def tearDownModule():
    if scratch:
        shutil.rmtree(scratch, ignore_errors=True)


class DebianPackages(unittest.TestCase, ToolRun, ExampleRuns):
    @classmethod
    def setUpClass(cls):
        cls.out = os.path.join(scratch, "packages")
        # The scratch copy of the tree goes under our own folder, so that its path is known.
        cls.tree_parent = os.path.join(scratch, "tmp")
        os.makedirs(cls.tree_parent)
        cls.build_log = run(["bash", os.path.join(ROOT, "tools", "build-debs"), cls.out],
                            env=dict(os.environ, TMPDIR=cls.tree_parent, JOBS="3"),
                            timeout=BUILD_SECONDS)
        version = project_version()

        def package(name):
            found = glob.glob(os.path.join(cls.out, "%s_%s_*.deb" % (name, version)))
            if len(found) != 1:
                raise AssertionError("no single %s package of version %s in %s: %s" % (
                    name, version, cls.out, sorted(os.listdir(cls.out))))
            return found[0]

        cls.tool = package("scraper")
        cls.dev = package("libscraper-dev")
        cls.dbgsym = package("scraper-dbgsym")
        cls.changes = glob.glob(os.path.join(cls.out, "*.changes"))[0]
        cls.unpacked = os.path.join(scratch, "unpacked")
        run(["dpkg-deb", "-x", cls.tool, cls.unpacked])
        cls.multiarch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).strip()

    def test_lintian_reports_no_error_and_no_warning(self):
        result = subprocess.run(["lintian", "--fail-on", "error,warning", "--tag-display-limit",
                                 "0", self.changes], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=BUILD_SECONDS)
        output = result.stdout.decode(errors="replace")
        self.assertEqual([line for line in output.splitlines() if re.match(r"[EW]: ", line)], [])
        self.assertEqual(result.returncode, 0, output)

    def test_tool_package_fields_and_contents(self):
        self.assertEqual(deb_field(self.tool, "Package"), "scraper")
        self.assertEqual(deb_field(self.tool, "Version"), project_version())
        clauses = depends_clauses(self.tool)
        for need in RUN_TIME_NEEDS:
            self.assertIn(need, clauses)
        # The scan of the program's ELF dependencies.
        self.assertTrue(any(c.startswith("libc6") for c in clauses), clauses)
        files = deb_files(self.tool)
        # debhelper compresses the larger documents.
        docs = {}
        for name in ["README.md", "CHANGELOG.md"]:
            path = "/usr/share/doc/scraper/" + name
            docs[name] = path + ".gz" if path + ".gz" in files else path
        self.assertEqual(files, {"/usr/bin/scraper", "/usr/share/man/man1/scraper.1.gz",
                                 "/usr/share/doc/scraper/copyright",
                                 "/usr/share/doc/scraper/changelog.gz", *docs.values()})
        for name, path in docs.items():
            opener = gzip.open if path.endswith(".gz") else open
            with opener(self.unpacked + path, "rb") as f:
                with open(os.path.join(ROOT, name), "rb") as source:
                    self.assertEqual(f.read(), source.read(), name)
        with open(os.path.join(self.unpacked, "usr/share/doc/scraper/copyright"), "rb") as f:
            with open(os.path.join(ROOT, "debian", "copyright"), "rb") as source:
                self.assertEqual(f.read(), source.read())
        with gzip.open(os.path.join(self.unpacked, "usr/share/doc/scraper/changelog.gz")) as f:
            self.assertTrue(f.readline().startswith(b"scraper (%s)" % project_version().encode()))

    @unittest.skipIf(shutil.which("dpkg-query") is None, "dpkg-query is not installed")
    def test_every_dependency_is_met_on_this_machine(self):
        clauses = depends_clauses(self.tool)
        self.assertEqual([c for c in clauses if not satisfied_here(c)], [])

    def test_tool_is_hardened_stripped_and_keeps_no_build_path(self):
        tool = os.path.join(self.unpacked, "usr", "bin", "scraper")
        dynamic = run(["readelf", "-d", "-W", tool])
        self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW")
        self.assertRegex(dynamic, r"\(FLAGS_1\)\s+Flags:.*\bNOW\b.*\bPIE\b")
        self.assertIn("__stack_chk_fail", run(["readelf", "--dyn-syms", "-W", tool]))
        self.assertEqual({s for s in section_names(tool) if s.startswith(".debug_")}, set())
        strings = run(["strings", "-a", tool]).splitlines()
        # The source locations of the failure report are there, relative to the tree.
        self.assertTrue(any(s.endswith(".cpp") for s in strings))
        self.assertEqual([s for s in strings if self.tree_parent in s or ROOT in s], [])

    def test_debug_symbols_are_in_the_dbgsym_package(self):
        notes = run(["readelf", "-n", os.path.join(self.unpacked, "usr", "bin", "scraper")])
        build_id = re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)
        debug_file = "/usr/lib/debug/.build-id/%s/%s.debug" % (build_id[:2], build_id[2:])
        self.assertIn(debug_file, deb_files(self.dbgsym))
        root = os.path.join(scratch, "dbgsym")
        run(["dpkg-deb", "-x", self.dbgsym, root])
        self.assertIn(".debug_info", section_names(root + debug_file))

    def test_dev_package_fields_and_contents(self):
        self.assertEqual(deb_field(self.dev, "Package"), "libscraper-dev")
        self.assertEqual(deb_field(self.dev, "Version"), project_version())
        clauses = depends_clauses(self.dev)
        for need in RUN_TIME_NEEDS:
            self.assertIn(need, clauses)
        files = deb_files(self.dev)
        root = os.path.join(scratch, "dev-contents")
        run(["dpkg-deb", "-x", self.dev, root])
        check_installed_headers(self, os.path.join(root, "usr", "include"))
        self.assertEqual({f for f in files if f.startswith("/usr/include/")
                          and not f.startswith("/usr/include/scraper/")}, set())
        libdir = "/usr/lib/" + self.multiarch
        with open(root + libdir + "/pkgconfig/scraper.pc", encoding="utf-8") as f:
            self.assertIn("\nprefix=/usr\n", f.read())
        for library in LIBRARIES:
            self.assertIn("%s/libscraper_%s.a" % (libdir, library), files)
        self.assertIn(libdir + "/cmake/scraper/scraperConfig.cmake", files)
        self.assertIn(libdir + "/pkgconfig/scraper.pc", files)
        self.assertEqual({f for f in files if f.startswith("/usr/bin/")}, set())
        self.assertIn("/usr/share/doc/libscraper-dev/copyright", files)
        # The documentation: the example programs as they are in the tree, uncompressed, and the
        # reference with the guides, whose pages state the reader's rules.
        doc = "/usr/share/doc/libscraper-dev/"
        check_installed_examples(self, root + doc + "examples")
        html = root + doc + "html/"
        for page in ["index.html", "md_docs_reading.html", "md_docs_tree.html",
                     "md_docs_fetching.html", "md_docs_threads.html", "md_docs_ownership.html",
                     "md_examples_README.html", "classscraper_1_1tree_1_1XmlNode.html",
                     "classscraper_1_1fetch_1_1HttpClient.html"]:
            self.assertIn(doc + "html/" + page, files)
        with open(html + "html__parser_8h.html", encoding="utf-8") as f:
            self.assertIn("the contents of <code>script</code>, <code>style</code> and "
                          "<code>textarea</code> are read as markup", f.read())
        self.assertEqual({f for f in files if f.startswith(doc) and not f.startswith(
            (doc + "examples/", doc + "html/"))}, {doc + "copyright", doc + "changelog.gz"})

    def test_dev_package_libraries_are_stripped_of_debug_sections(self):
        root = os.path.join(scratch, "dev-sections")
        run(["dpkg-deb", "-x", self.dev, root])
        for library in LIBRARIES:
            archive = os.path.join(root, "usr", "lib", self.multiarch, "libscraper_%s.a" % library)
            self.assertEqual({s for s in section_names(archive) if s.startswith(".debug_")},
                             set(), library)

    def test_unpacked_tool_runs(self):
        self.check_tool(os.path.join(self.unpacked, "usr", "bin", "scraper"))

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
        for path in ["usr/bin/scraper", "usr/share/man/man1/scraper.1.gz"]:
            self.assertFalse(os.path.exists(os.path.join(root, path)), path)

    def test_examples_and_a_plugin_build_with_cmake_against_the_unpacked_dev_package(self):
        root = os.path.join(scratch, "dev")
        run(["dpkg-deb", "-x", self.dev, root])
        builds = os.path.join(scratch, "cmake-builds-from-deb")
        # The examples as the package ships them.
        build_with_cmake(builds, os.path.join(root, "usr"),
                         os.path.join(root, "usr", "share", "doc", "libscraper-dev", "examples"))
        self.check_examples_and_plugin(builds)

    @needs_pkg_config
    def test_examples_and_a_plugin_build_with_pkg_config_from_the_unpacked_dev_package(self):
        # scraper.pc says /usr: pkg-config finds the unpacked tree as a system root.
        root = os.path.join(scratch, "dev-pkg-config")
        run(["dpkg-deb", "-x", self.dev, root])
        builds = os.path.join(scratch, "pkg-config-builds-from-deb")
        build_examples_with_pkg_config(builds, os.path.join(root, "usr"),
                                       libdir="lib/" + self.multiarch, sysroot=root)
        self.check_examples_and_plugin(builds)


if __name__ == "__main__":
    unittest.main(verbosity=2)
