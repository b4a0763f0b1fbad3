# SPDX-License-Identifier: Apache-2.0
"""Whole-run comparison of the built tool against its two floors; bench/compare runs it."""
