# SPDX-License-Identifier: Apache-2.0
"""Loopback ports for the servers that tests and benchmarks start."""
import socket


def free_port(family=socket.AF_INET, host="127.0.0.1"):
    """A loopback port that nothing listens on."""
    with socket.socket(family, socket.SOCK_STREAM) as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


def has_ipv6_loopback():
    """Whether ::1 can be listened on here."""
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


def listening(port, host="127.0.0.1"):
    """Whether a server accepts connections on the port."""
    try:
        with socket.create_connection((host, port), timeout=1):
            return True
    except OSError:
        return False
