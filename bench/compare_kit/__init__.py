# SPDX-License-Identifier: Apache-2.0
"""Whole-run comparison of the built tool against its two floors; bench/compare runs it."""

import sys
from pathlib import Path

# The helpers the benchmarks share with the tests (certificates, ports, nginx) live in tests/.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "tests"))
