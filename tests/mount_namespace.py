# SPDX-License-Identifier: Apache-2.0
"""Runs of the built tool in a private mount namespace, for the tests that must change what the
tool finds at fixed system paths: a test CA bound over the system CA bundle, library files
hidden under /dev/null, folders hidden under an empty tmpfs. Root makes it with `unshare -m`;
another user with `unshare -r -m`, where the kernel lets unprivileged users make a user
namespace, in which they map to root and may mount. namespace_problem() says why neither works
here, and the tests skip with it.
"""
import os
import shlex
import shutil
import subprocess

from certificates import SYSTEM_BUNDLE
from e2e import TOOL


def bind(source, target):
    """A mount that shows source at target."""
    return ["--bind", source, target]


def tmpfs(target):
    """A mount of an empty tmpfs over target."""
    return ["-t", "tmpfs", "tmpfs", target]


def in_namespace(mounts, command=None):
    """The argv that makes the mounts in a private mount namespace, then execs command (the
    tool by default)."""
    steps = ["mount " + " ".join(shlex.quote(a) for a in mount) for mount in mounts]
    unshare = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    return [*unshare, "sh", "-c", " && ".join(steps + ['exec "$0" "$@"']),
            *(command or [TOOL])]


def run_in_namespace(mounts, stdin_bytes, timeout=60, env=None):
    """Runs the tool after the mounts; returns the CompletedProcess (bytes)."""
    return subprocess.run(in_namespace(mounts), input=stdin_bytes, capture_output=True,
                          timeout=timeout, env=env)


def namespace_problem(probe=(bind("/dev/null", "/dev/null"),)):
    """Why a private mount namespace with mounts like those of probe cannot be made here, or
    None."""
    if shutil.which("unshare") is None or shutil.which("mount") is None:
        return "needs the unshare and mount commands"
    result = subprocess.run(in_namespace(probe, ["true"]), capture_output=True, timeout=30)
    if result.returncode == 0:
        return None
    report = result.stderr.decode(errors="replace").strip()
    if os.geteuid() == 0:
        return "cannot make a private mount namespace here (unshare -m): " + report
    return ("needs root, or a kernel that lets unprivileged users make user namespaces, to "
            "mount in a private mount namespace (unshare -r -m): " + report)


def trust_problem():
    """Why a test CA cannot be made and bound over the system bundle here, or None."""
    if shutil.which("openssl") is None:
        return "needs the openssl command to make the test CA"
    if not os.path.isfile(SYSTEM_BUNDLE):
        return "no CA bundle at " + SYSTEM_BUNDLE + " to bind the test CA over"
    return namespace_problem([bind(SYSTEM_BUNDLE, SYSTEM_BUNDLE)])


def trusting(ca_bundle, *mounts):
    """The mounts that make the tool trust ca_bundle alone, then the given ones."""
    return [bind(ca_bundle, SYSTEM_BUNDLE), *mounts]


def run_trusting(ca_bundle, stdin_bytes, timeout=60):
    """Runs the tool with ca_bundle bound over the system bundle; see trust_problem()."""
    return run_in_namespace(trusting(ca_bundle), stdin_bytes, timeout)
