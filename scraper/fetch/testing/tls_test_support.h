// SPDX-License-Identifier: Apache-2.0
// Test helpers for the TLS layer: a test PKI made with the openssl command, a loopback TLS
// server built on the system's OpenSSL, and catching raised errors. OpenSSL's headers stay in
// the support source, so that tests see only the tool's own opaque types.
#pragma once

#include "scraper/base/error_test_support.h"
#include "scraper/fetch/net/tls_context.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace scraper::fetch::tlstest {

using base::test::Raised;
using base::test::raisedBy;

// A certificate and its key, as PEM files.
struct KeyPair {
    std::string certificate;
    std::string key;
};

// A temporary folder with two CAs and server certificates made by the openssl command: the test
// CA signs every certificate but `untrusted`, which another CA signs.
class TestPki {
public:
    // Makes everything once per process; an openssl failure aborts the test program.
    static const TestPki& get();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    std::string folder;
    std::string caFile;        // the test CA
    std::string otherCaFile;   // the CA that signs `untrusted`
    std::string caSubjectHash; // file name stem of the test CA in a hashed directory
    KeyPair good;              // CN localhost; DNS localhost, IP 127.0.0.1 and ::1
    KeyPair otherName;         // CN localhost; DNS other.test only
    KeyPair commonNameOnly;    // CN localhost; no alternative names
    KeyPair nameOnly;          // CN localhost; DNS localhost only
    KeyPair goodTest;          // CN localhost; DNS good.test only
    KeyPair wildcard;          // CN localhost; DNS *.p.test only
    KeyPair partialWildcard;   // CN localhost; DNS f*.p.test only
    KeyPair addressAsName;     // CN localhost; DNS 127.0.0.1 only: an address written as a name
    KeyPair expired;           // like good, but no longer valid
    KeyPair untrusted;         // like good, signed by the other CA

private:
    TestPki();
    int owner_;
};

// A client context that trusts the test CA only, made once per process (the TLS library is
// loaded first).
TlsContext& testCaContext();

// Runs a shell command; false when it fails.
bool runCommand(const std::string& command);

// Writes text into the file at path, made or emptied first; whether all of it was written.
bool writeFile(const std::string& path, const std::string& text);

// What the server saw on one connection.
struct ServedConnection {
    bool handshakeDone = false;
    bool sniSent = false;
    std::string sni;
    std::string received;        // application bytes read before the client closed or stopped
    bool gotCloseNotify = false; // the client ended the session with a close notify
};

// How the server ends a connection after the request.
enum class ServerEnd {
    closeNotify, // replies, sends a close notify and closes
    plainClose,  // replies and closes the TCP connection without a close notify
    reset,       // replies and, after 200 ms to let the reply arrive, resets the connection
    stall,       // replies, then sends nothing more until the client goes (ten seconds at most)
};

// A TLS server on 127.0.0.1 or ::1, on a thread that serves the given number of connections one
// after another and then stops. Per connection: the handshake, then it reads until the request
// head's blank line (or the client closes), writes reply, ends the connection as told and, for
// closeNotify, waits for the client's close notify.
class TlsTestServer {
public:
    TlsTestServer(const KeyPair& identity, std::string reply, int connections = 1,
                  bool ipv6 = false, ServerEnd end = ServerEnd::closeNotify);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t port() const { return port_; }

    // What the next served connection saw; fails the test after ten seconds.
    ServedConnection nextConnection();

private:
    void run(int connections, ServerEnd end);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::string reply_;
    std::vector<std::promise<ServedConnection>> served_;
    std::vector<std::future<ServedConnection>> results_;
    std::size_t nextResult_ = 0;
    std::thread thread_;
};

// Whether this machine can listen on ::1.
bool hasIpv6Loopback();

// Pushes an error code made of library and reason onto this thread's OpenSSL error queue.
void pushTlsError(int library, int reason);

// The code that pushTlsError(library, reason) pushes.
unsigned long tlsErrorCode(int library, int reason);

// The system library's text for an error code.
std::string systemTlsErrorString(unsigned long code);

// Empties this thread's OpenSSL error queue.
void clearTlsErrors();

} // namespace scraper::fetch::tlstest
