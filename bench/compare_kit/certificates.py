# SPDX-License-Identifier: Apache-2.0
"""The test CA and the server certificate made at run time, and the bundle that trusts the CA."""

import subprocess
from pathlib import Path

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def make_certificates(tls_dir, timeout):
    """Writes ca.crt, server.crt and server.key into tls_dir; gives the path of the bundle.

    The bundle is the system bundle with the test CA added, bound over the system one for the
    runs that check certificates.
    """
    tls_dir.mkdir(parents=True)

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=tls_dir, check=True, timeout=timeout,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
            "ca.crt", "-days", "2", "-subj", "/CN=scraper bench test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
            "server.csr", "-subj", "/CN=localhost")
    (tls_dir / "server.ext").write_text(
        "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-out", "server.crt", "-extfile", "server.ext")
    bundle = tls_dir / "bundle.crt"
    with open(bundle, "wb") as out:
        out.write(Path(SYSTEM_BUNDLE).read_bytes())
        out.write(b"\n")
        out.write((tls_dir / "ca.crt").read_bytes())
    return bundle
