# SPDX-License-Identifier: Apache-2.0
"""Test certificate authorities and server certificates, made with the openssl command in a
scratch folder, for the tests and benchmarks that fetch over HTTPS from loopback servers.
"""
import os
import subprocess

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
RSA_KEY = ["-newkey", "rsa:2048", "-nodes"]


class CertificateMaker:
    """Makes CAs and certificates in folder with the openssl command, with keys of the kind
    that new_key asks openssl for."""

    def __init__(self, folder, new_key=EC_KEY):
        self.folder = folder
        self.new_key = new_key
        os.makedirs(folder, exist_ok=True)
        with open(self.path("req.cnf"), "w") as f:
            f.write("[req]\ndistinguished_name=dn\n[dn]\n")

    def path(self, name):
        return os.path.join(self.folder, name)

    def openssl(self, *arguments):
        subprocess.run(["openssl", *arguments], cwd=self.folder, check=True,
                       capture_output=True, timeout=60)

    def make_ca(self, name, common_name):
        """A self-signed root CA; gives the path of its certificate."""
        self.openssl("req", "-config", "req.cnf", "-x509", *self.new_key, "-keyout",
                     name + ".key", "-out", name + ".pem", "-days", "30", "-subj",
                     "/CN=" + common_name, "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        return self.path(name + ".pem")

    def make_intermediate(self, name, common_name, signer):
        """A CA signed by the CA signer; gives the path of its certificate."""
        return self.sign(name, "/CN=" + common_name, 30, signer,
                         "basicConstraints=critical,CA:TRUE\n"
                         "keyUsage=critical,keyCertSign,cRLSign\n")[0]

    def make_server(self, name, alt_names, days, signer):
        extensions = "basicConstraints=CA:FALSE\n"
        if alt_names:
            extensions += "subjectAltName=" + alt_names + "\n"
        return self.sign(name, "/CN=localhost", days, signer, extensions)

    serial = 1

    def sign(self, name, subject, days, signer, extensions):
        """A new key and a certificate for it signed by signer: (certificate, key) paths."""
        self.openssl("req", "-config", "req.cnf", "-new", *self.new_key, "-keyout",
                     name + ".key", "-out", name + ".csr", "-subj", subject)
        with open(self.path(name + ".ext"), "w") as f:
            f.write(extensions)
        CertificateMaker.serial += 1
        self.openssl("x509", "-req", "-in", name + ".csr", "-CA", signer + ".pem", "-CAkey",
                     signer + ".key", "-set_serial", str(CertificateMaker.serial), "-days",
                     str(days), "-extfile", name + ".ext", "-out", name + ".pem")
        return (self.path(name + ".pem"), self.path(name + ".key"))


class TestPki(CertificateMaker):
    """A test CA, another CA, and server certificates."""

    def __init__(self, folder):
        super().__init__(folder)
        self.ca = self.make_ca("ca", "Scraper Test CA")
        self.other_ca = self.make_ca("other-ca", "Other Test CA")
        names = "DNS:localhost,IP:127.0.0.1,IP:::1"
        self.good = self.make_server("good", names, 30, "ca")
        self.other_name = self.make_server("other-name", "DNS:other.test", 30, "ca")
        self.common_name_only = self.make_server("cn-only", "", 30, "ca")
        self.name_only = self.make_server("name-only", "DNS:localhost", 30, "ca")
        # A validity that ends before it starts is over already.
        self.expired = self.make_server("expired", names, -1, "ca")
        self.untrusted = self.make_server("untrusted", names, 30, "other-ca")


def write_bundle(ca_certificate, bundle):
    """Writes the system's CA bundle with the test CA added to the path bundle, to be bound over
    the system one in a private mount namespace; gives bundle."""
    with open(bundle, "wb") as out:
        with open(SYSTEM_BUNDLE, "rb") as system:
            out.write(system.read())
        out.write(b"\n")
        with open(ca_certificate, "rb") as ca:
            out.write(ca.read())
    return bundle
