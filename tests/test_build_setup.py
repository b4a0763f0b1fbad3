# SPDX-License-Identifier: Apache-2.0
"""What a first build on a new machine relies on: configuring for the tool alone needs neither
the test frameworks nor OpenSSL's headers, warnings are errors only when asked for, and
tools/install-deps installs the missing packages of the set it is given, saying which, as root
or through sudo."""
import functools
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from mount_namespace import bind, in_namespace, namespace_problem  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
INSTALL_DEPS = os.path.join(ROOT, "tools", "install-deps")
# The packages that are not there, as the tests' configure runs see them.
NO_TEST_PACKAGES = ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                    "-DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON",
                    "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"]


def configure(build, *options):
    return subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", *options],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)


def compile_flags(build, source):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        for entry in json.load(f):
            if entry["file"].endswith(source):
                return entry["command"].split()
    raise AssertionError(source + " is not in the compile commands")


class Configure(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="scraper-configure-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def test_cases(self):
        # options, configure succeeds, -Werror in the compile commands, text in the output
        cases = [
            ("tool alone, no test packages", ["-DSCRAPER_BUILD_TESTS=OFF", *NO_TEST_PACKAGES],
             True, False, ""),
            ("warnings as errors asked for", ["-DSCRAPER_BUILD_TESTS=OFF", "-DSCRAPER_WERROR=ON"],
             True, True, ""),
            ("tests without GoogleTest", NO_TEST_PACKAGES, False, None,
             "-DSCRAPER_BUILD_TESTS=OFF"),
        ]
        for number, (name, options, succeeds, werror, text) in enumerate(cases):
            with self.subTest(name):
                build = os.path.join(self.scratch, str(number))
                result = configure(build, *options)
                output = result.stdout.decode(errors="replace")
                self.assertEqual(result.returncode == 0, succeeds, output)
                self.assertIn(text, output)
                if werror is not None:
                    flags = compile_flags(build, "tool/main.cpp")
                    self.assertEqual("-Werror" in flags, werror, flags)

    @unittest.skipIf(shutil.which("git") is None, "git is not installed")
    def test_version_header_names_the_commit_of_a_git_checkout_only(self):
        git = ["git", "-c", "user.name=t", "-c", "user.email=t@example.org", "-c",
               "commit.gpgsign=false"]
        # The source files as a release would have them (those git tracks or would, as they are
        # now, without .git), in a folder of their own and in one inside another checkout.
        alone = os.path.join(self.scratch, "alone")
        inside = os.path.join(self.scratch, "checkout", "scraper")
        listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard"], stdout=subprocess.PIPE, timeout=60)
        if listed.returncode != 0:
            self.skipTest("the source folder is no git checkout: " + ROOT)
        for copy in (alone, inside):
            for name in listed.stdout.decode().split("\0"):
                if name and os.path.isfile(os.path.join(ROOT, name)):
                    os.makedirs(os.path.dirname(os.path.join(copy, name)), exist_ok=True)
                    shutil.copy2(os.path.join(ROOT, name), os.path.join(copy, name))
        subprocess.run([*git, "init", "-q", os.path.dirname(inside)], check=True, timeout=60)

        def commit_of(source):
            build = os.path.join(self.scratch, "build-" + os.path.basename(source))
            result = subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja",
                                     "-DSCRAPER_BUILD_TESTS=OFF"], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=120)
            self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))
            return build, self.header_commit(build)

        self.assertEqual(commit_of(alone)[1], "")
        self.assertEqual(commit_of(inside)[1], "")
        # The same files as a checkout of their own: its commit, and the next one once the
        # build runs again.
        subprocess.run([*git, "init", "-q", alone], check=True, timeout=60)
        subprocess.run([*git, "-C", alone, "add", "-A"], check=True, timeout=60)

        def commit():
            subprocess.run([*git, "-C", alone, "commit", "-q", "--allow-empty", "-m", "c"],
                           check=True, timeout=60)
            return subprocess.run(["git", "-C", alone, "rev-parse", "HEAD"],
                                  stdout=subprocess.PIPE, check=True,
                                  timeout=60).stdout.decode().strip()

        first = commit()
        build, named = commit_of(alone)
        self.assertRegex(named, "^[0-9a-f]{40}$")
        self.assertEqual(named, first)
        second = commit()
        subprocess.run(["cmake", "--build", build, "--target", "build.ninja"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=True, timeout=120)
        self.assertEqual(self.header_commit(build), second)

    @staticmethod
    def header_commit(build):
        with open(os.path.join(build, "include", "scraper", "version.h"), encoding="utf-8") as f:
            return re.search(r'^#define SCRAPER_COMMIT "([^"]*)"$', f.read(), re.M).group(1)


# Runs the command after it as uid and gid 65534 (nobody), with no supplementary groups.
AS_NOBODY = [shutil.which("setpriv") or "setpriv", "--reuid=65534", "--regid=65534",
             "--clear-groups"]

STUB_DPKG_QUERY = """#!/bin/sh
# dpkg-query -W -f=FORMAT PACKAGE: installed when PACKAGE is a line of $STUB_INSTALLED.
grep -qx "$3" "$STUB_INSTALLED" && printf 'install ok installed'
exit 0
"""
# What a package's scripts would do during an install is the shell text in $STUB_ON_INSTALL.
STUB_APT_GET = """#!/bin/sh
echo "apt-get $* (uid $(id -u))" >> "$STUB_LOG"
if [ "$1" = install ] && [ -n "$STUB_ON_INSTALL" ]; then
    sh -c "$STUB_ON_INSTALL"
fi
"""
STUB_SUDO = """#!/bin/sh
echo "sudo $1" >> "$STUB_LOG"
exec "$@"
"""
STUB_SYSTEMCTL = """#!/bin/sh
echo "systemctl $*" >> "$STUB_LOG"
"""
# Where the script puts its policy file, and where packages link the services they enable: each
# run of the script sees folders of its own scratch folder there.
POLICY = "/usr/sbin/policy-rc.d"
UNITS = "/etc/systemd/system"
# What invoke-rc.d would learn from the policy file when a package starts nginx during install.
ASK_POLICY = "/usr/sbin/policy-rc.d nginx start; echo \"policy says $?\" >> \"$STUB_LOG\""


@functools.cache
def private_folders_problem():
    return namespace_problem([bind("/dev/null", "/dev/null")])


class InstallDeps(unittest.TestCase):
    """tools/install-deps against stand-ins for dpkg-query, apt-get and sudo on a PATH that holds
    nothing else but the few programs the script uses."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="scraper-install-deps-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        os.chmod(self.scratch, 0o755)
        self.bin = os.path.join(self.scratch, "bin")
        os.mkdir(self.bin)
        for program in ["bash", "sh", "grep", "env", "id", "printf", "rm", "chmod", "ln",
                        "mkdir", "unshare", "mount"]:
            os.symlink(shutil.which(program), os.path.join(self.bin, program))
        self.stub("dpkg-query", STUB_DPKG_QUERY)
        self.stub("apt-get", STUB_APT_GET)
        self.sbin = os.path.join(self.scratch, "sbin")
        self.units = os.path.join(self.scratch, "units")
        for folder in (self.sbin, self.units):
            os.mkdir(folder)
            os.chmod(folder, 0o777)
        self.installed = os.path.join(self.scratch, "installed")
        self.log = os.path.join(self.scratch, "log")
        open(self.log, "w").close()
        os.chmod(self.log, 0o666)

    def stub(self, name, text):
        path = os.path.join(self.bin, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def need_private_folders(self):
        """Skips unless the script's runs can see the scratch folders at POLICY's folder and at
        UNITS, so that it changes nothing of this machine's."""
        problem = private_folders_problem()
        if problem:
            self.skipTest(problem)
        if not os.path.isdir(UNITS):
            self.skipTest("no " + UNITS + " to show a scratch folder at")

    def install_deps(self, *args, installed=(), as_nobody=False, on_install=""):
        with open(self.installed, "w", encoding="utf-8") as f:
            f.write("".join(p + "\n" for p in installed))
        command = ["bash", INSTALL_DEPS, *args]
        if as_nobody:
            # The checkout may sit in a folder that other users cannot enter (under /root, or a
            # private temporary folder): that user runs a copy of the script in the scratch
            # folder instead.
            script = os.path.join(self.scratch, "install-deps")
            shutil.copyfile(INSTALL_DEPS, script)
            os.chmod(script, 0o755)
            command = [*AS_NOBODY, "bash", script, *args]
        if private_folders_problem() is None and os.path.isdir(UNITS):
            command = in_namespace([bind(self.sbin, os.path.dirname(POLICY)),
                                    bind(self.units, UNITS)], command)
        env = {"PATH": self.bin, "STUB_INSTALLED": self.installed, "STUB_LOG": self.log,
               "STUB_ON_INSTALL": on_install}
        result = subprocess.run(command, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=60)
        with open(self.log, encoding="utf-8") as f:
            calls = f.read().splitlines()
        return result, calls

    def test_sets(self):
        run_set = ["cmake", "ninja-build", "g++", "make", "ca-certificates"]
        # set, installed already, the packages to install exactly or some of them, none of these
        cases = [
            (["run"], [], run_set, None, []),
            (["run"], ["cmake", "g++", "make"], ["ninja-build", "ca-certificates"], None, []),
            ([], run_set, None, ["libgtest-dev", "libgmock-dev", "libssl-dev", "dpkg-dev", "file"],
             run_set + ["clang-16"]),
            (["test"], [], None, run_set + ["libgtest-dev", "build-essential", "python3"],
             ["clang-16"]),
            (["demo"], run_set, ["python3"], None, []),
            (["docs"], run_set, ["doxygen", "python3"], None, []),
            (["fresh"], [], ["debootstrap", "python3"], None, []),
            (["fuzz"], run_set, None, ["libgtest-dev", "clang-16", "libclang-rt-16-dev"], run_set),
            (["bench"], run_set, None, ["libbenchmark-dev", "python3.11-doc", "curl"],
             run_set + ["clang-16"]),
        ]
        if os.geteuid() != 0:
            self.skipTest("needs root: as another user the script goes through sudo")
        self.need_private_folders()
        for args, installed, exactly, including, excluding in cases:
            with self.subTest(args=args, installed=installed):
                open(self.log, "w").close()
                result, calls = self.install_deps(*args, installed=installed)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(calls[0], "apt-get update -q (uid 0)")
                install = calls[1].split()
                self.assertEqual(install[:5], ["apt-get", "install", "-y", "-q",
                                               "--no-install-recommends"])
                packages = install[5:-2]
                if exactly is not None:
                    self.assertEqual(packages, exactly)
                for package in including or []:
                    self.assertIn(package, packages)
                for package in excluding:
                    self.assertNotIn(package, packages)
                self.assertEqual(result.stdout.decode().splitlines()[0],
                                 "tools/install-deps: installing " + " ".join(packages))

    def test_nothing_missing_installs_nothing(self):
        result, calls = self.install_deps(
            "run", installed=["cmake", "ninja-build", "g++", "make", "ca-certificates"])
        self.assertEqual((result.returncode, result.stdout, calls), (0, b"", []))

    def test_unknown_set(self):
        result, calls = self.install_deps("everything")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr,
                         b"usage: tools/install-deps [test | run | demo | docs | fuzz | bench | fresh]\n")
        self.assertEqual(calls, [])

    def test_not_root(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run the script as another user")
        self.need_private_folders()
        reach = subprocess.run([*AS_NOBODY, shutil.which("bash"), "-c", 'test -r "$0"',
                                self.log], timeout=60)
        if reach.returncode != 0:
            self.skipTest("uid 65534 cannot reach the scratch folder " + self.scratch +
                          " (set TMPDIR to a folder other users can enter)")
        result, calls = self.install_deps("run", installed=["cmake", "g++", "make",
                                                            "ca-certificates"], as_nobody=True)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         b"tools/install-deps: missing ninja-build; run it as root, or install "
                         b"sudo\n")
        self.assertEqual(calls, [])

        self.stub("sudo", STUB_SUDO)
        result, calls = self.install_deps("run", installed=["cmake", "g++", "make",
                                                            "ca-certificates"], as_nobody=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().splitlines()[0],
                         "tools/install-deps: installing ninja-build (through sudo)")
        self.assertEqual(calls, ["sudo env", "apt-get update -q (uid 65534)", "sudo bash",
                                 "sudo env",
                                 "apt-get install -y -q --no-install-recommends ninja-build "
                                 "(uid 65534)", "sudo rm"])

    def test_services_neither_start_nor_stay_enabled(self):
        """While apt-get installs, a policy file forbids packages to start services, unless the
        machine has a policy file of its own; the services the install enabled are disabled
        after it, also when it fails."""
        self.need_private_folders()
        self.stub("systemctl", STUB_SYSTEMCTL)
        wants = UNITS + "/multi-user.target.wants"
        enable = "mkdir -p %s && ln -s /lib/systemd/system/nginx.service %s/nginx.service" % (
            wants, wants)
        own_policy = "#!/bin/sh\nexit 0\n"
        now = " --now" if os.path.isdir("/run/systemd/system") else ""
        disabled = ("tools/install-deps: disabled nginx, which a package enabled; the tests "
                    "start the servers they need themselves")
        # name, the machine's policy file, what the packages do, status, what the policy says
        cases = [
            ("none of the machine's", None, enable, 0, 101),
            ("the machine's own", own_policy, enable, 0, 0),
            ("install fails", None, enable + "; exit 100", 100, 101),
            ("nothing enabled", None, "", 0, 101),
        ]
        for name, policy, packages, status, says in cases:
            with self.subTest(name):
                for folder in (self.sbin, self.units):
                    shutil.rmtree(folder)
                    os.mkdir(folder)
                    os.chmod(folder, 0o777)
                # A service enabled before the install stays so.
                os.mkdir(os.path.join(self.units, "timers.target.wants"))
                os.symlink("/lib/systemd/system/apt-daily.timer",
                           os.path.join(self.units, "timers.target.wants", "apt-daily.timer"))
                policy_file = os.path.join(self.sbin, os.path.basename(POLICY))
                if policy is not None:
                    with open(policy_file, "w", encoding="utf-8") as f:
                        f.write(policy)
                    os.chmod(policy_file, 0o755)
                open(self.log, "w").close()
                result, calls = self.install_deps("run", installed=["cmake", "g++", "make",
                                                                    "ca-certificates"],
                                                  on_install=ASK_POLICY + "; " + packages)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn("policy says %d" % says, calls)
                after = None
                if os.path.exists(policy_file):
                    with open(policy_file, encoding="utf-8") as f:
                        after = f.read()
                self.assertEqual(after, policy)
                service_calls = [c for c in calls if c.startswith("systemctl")]
                lines = result.stdout.decode().splitlines()
                if packages:
                    self.assertEqual(service_calls, ["systemctl disable%s --quiet nginx" % now])
                    self.assertEqual(lines[-1], disabled)
                else:
                    self.assertEqual((service_calls, lines[-1:]),
                                     ([], ["tools/install-deps: installing ninja-build"]))


class Presets(unittest.TestCase):
    """CMakePresets.json: a folder of its own for every build that differs, and tests that run in
    parallel."""

    def setUp(self):
        with open(os.path.join(ROOT, "CMakePresets.json"), encoding="utf-8") as f:
            self.presets = json.load(f)

    def binary_dir(self, name):
        preset = next(p for p in self.presets["configurePresets"] if p["name"] == name)
        while "binaryDir" not in preset:
            preset = next(p for p in self.presets["configurePresets"]
                          if p["name"] == preset["inherits"])
        return preset["binaryDir"]

    def test_cmake_reads_them(self):
        result = subprocess.run(["cmake", "--list-presets=all"], cwd=ROOT, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))

    def test_folders(self):
        # Only make test's preset shares a folder, make run's: it switches the tests on in it.
        folders = {}
        for preset in self.presets["configurePresets"]:
            folders.setdefault(self.binary_dir(preset["name"]), []).append(preset["name"])
        self.assertEqual({folder: names for folder, names in folders.items() if len(names) > 1},
                         {"build": ["default", "test"]})

    def test_tests_run_in_parallel(self):
        for preset in self.presets["testPresets"]:
            with self.subTest(preset["name"]):
                self.assertGreater(preset.get("execution", {}).get("jobs", 1), 1)


class TestFresh(unittest.TestCase):
    """tools/test-fresh says why where it cannot make the minimal Debian, before it changes
    anything."""

    def test_cannot_cases(self):
        scratch = tempfile.mkdtemp(prefix="scraper-test-fresh-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        os.chmod(scratch, 0o755)
        script = os.path.join(scratch, "tools", "test-fresh")
        os.makedirs(os.path.dirname(script))
        shutil.copyfile(os.path.join(ROOT, "tools", "test-fresh"), script)
        os.chmod(script, 0o755)
        # A PATH with only what the script needs before its first check.
        bare = os.path.join(scratch, "bin")
        os.mkdir(bare)
        for program in ["bash", "uname", "dirname"]:
            os.symlink(shutil.which(program), os.path.join(bare, program))
        prefix = "tools/test-fresh: cannot make the minimal Debian: "
        # name, command prefix, PATH, reason
        cases = [("no dpkg-query", [], bare, "this is not a Debian system (debootstrap, apt)")]
        if shutil.which("dpkg-query"):
            if os.geteuid() != 0:
                cases.append(("not root", [], os.environ["PATH"],
                              "debootstrap and chroot need root: run it as root "
                              "(sudo make test-fresh)"))
            elif shutil.which("setpriv"):
                cases.append(("as uid 65534", AS_NOBODY, os.environ["PATH"],
                              "debootstrap and chroot need root: run it as root "
                              "(sudo make test-fresh)"))
        for name, as_user, path, reason in cases:
            with self.subTest(name):
                result = subprocess.run([*as_user, shutil.which("bash"), script,
                                         os.path.join(scratch, "work")],
                                        env={"PATH": path}, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((result.returncode, result.stdout), (1, b""))
                self.assertEqual(result.stderr.decode(), prefix + reason + "\n")
                self.assertFalse(os.path.exists(os.path.join(scratch, "work")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
