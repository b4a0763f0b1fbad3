# SPDX-License-Identifier: Apache-2.0
"""The Debian packages the comparison needs, installed when missing and when run as root."""

import os
import subprocess
import sys

from .log import log

# The corpus, the web server, the memory meter, the test CA and the mount-namespace recipe.
PACKAGES = ["python3.11-doc", "nginx", "time", "openssl", "util-linux"]


def installed(package):
    try:
        status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                                capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return "install ok installed" in status.stdout


def install_packages():
    missing = [p for p in PACKAGES if not installed(p)]
    if not missing:
        return
    if os.geteuid() != 0:
        log(f"missing packages (not root, not installing): {' '.join(missing)}")
        return
    log(f"installing: {' '.join(missing)}")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    try:
        subprocess.run(["apt-get", "update", "-q"], env=env, timeout=600, check=True,
                       stdout=sys.stderr)
        subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends", *missing],
                       env=env, timeout=1800, check=True, stdout=sys.stderr)
    except (OSError, subprocess.SubprocessError) as error:
        log(f"package installation failed: {error}; the checks below will say what is missing")
