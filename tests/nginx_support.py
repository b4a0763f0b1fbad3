# SPDX-License-Identifier: Apache-2.0
"""What the tests and the benchmarks that run nginx on loopback share: where the program is,
and the configuration lines that keep its files in the run's own folder."""
import os
import shutil


def nginx_program():
    """The nginx program, also where a user's PATH lacks the sbin folders; None when absent."""
    return shutil.which("nginx") or next(
        (p for p in ("/usr/sbin/nginx", "/sbin/nginx") if os.access(p, os.X_OK)), None)


def temp_paths(folder, indent="    "):
    """The http block's lines that put nginx's temporary files under folder."""
    return "".join("%s%s_temp_path %s/%s;\n" % (indent, kind, folder, kind)
                   for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
