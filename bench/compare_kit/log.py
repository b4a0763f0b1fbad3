# SPDX-License-Identifier: Apache-2.0
"""Progress messages, on standard error so that the report on standard output stays clean."""

import sys


def log(message):
    print(message, file=sys.stderr, flush=True)
