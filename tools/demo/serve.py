#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Serves the sample page beside this script on 127.0.0.1 and runs the tool on its URL.

Usage: serve.py TOOL. The server picks a free port, answers only while the tool runs, and is
stopped when the run ends; the script exits with the tool's status.
"""
import functools
import http.server
import os
import subprocess
import sys
import threading


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: serve.py TOOL")
    tool = sys.argv[1]
    handler = functools.partial(QuietHandler, directory=os.path.dirname(os.path.abspath(__file__)))
    with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as server:
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        url = "http://127.0.0.1:%d/index.html" % server.server_address[1]
        print("$ echo %s | %s" % (url, tool), flush=True)
        try:
            status = subprocess.run([tool], input=(url + "\n").encode(), timeout=60).returncode
        finally:
            server.shutdown()
            thread.join()
    sys.exit(status)


if __name__ == "__main__":
    main()
