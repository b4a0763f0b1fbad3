// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/error.h"
#include "scraper/fetch/net/connection.h"
#include "scraper/fetch/net/tls_context.h"
#include "scraper/fetch/net/tls_library.h"
#include "scraper/fetch/testing/connection_test_support.h"
#include "scraper/fetch/testing/tls_test_support.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace scraper::fetch {
namespace {

using ::testing::HasSubstr;
using testing::recv;
using testing::recvLine;
using tlstest::KeyPair;
using tlstest::raisedBy;
using tlstest::ServedConnection;
using tlstest::ServerEnd;
using tlstest::testCaContext;
using tlstest::TestPki;
using tlstest::TlsTestServer;

const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

using scraper::base::test::PrintTo;

struct HandshakeCase {
    const char* name;
    KeyPair TestPki::*identity;
    bool ipv6;
    std::string dialHost;
    std::string wrapHost;
    // The SslError's entry of the table; none when the connection must work.
    std::optional<base::ErrorMessage> error;
    bool sniSent;
    std::string sni;
};

constexpr std::optional<base::ErrorMessage> works;
constexpr base::ErrorMessage nameMismatch = base::ErrorMessage::sslCertificateCheck;
constexpr base::ErrorMessage chainRefused = base::ErrorMessage::sslCertificateVerifyFailed;

class HandshakeTest : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeTest, ChecksTheServer) {
    const HandshakeCase& c = GetParam();
    if (c.ipv6 && !tlstest::hasIpv6Loopback())
        GTEST_SKIP() << "this machine cannot listen on ::1";
    TlsTestServer server(TestPki::get().*c.identity, reply, 1, c.ipv6);
    Connection client = Connection::dial(c.dialHost, server.port());
    std::optional<base::Error> raised;
    try {
        client.wrapConnectedSocket(testCaContext(), c.wrapHost);
        client.send(request);
        EXPECT_EQ(recvLine(client, 1000000), "HTTP/1.1 200 OK");
    } catch (const base::Error& e) {
        raised = e;
    }
    client.close();
    ServedConnection seen = server.nextConnection();
    EXPECT_EQ(seen.sniSent, c.sniSent);
    EXPECT_EQ(seen.sni, c.sni);
    if (!c.error) {
        EXPECT_FALSE(raised) << raised->what();
        EXPECT_EQ(seen.received, request);
        EXPECT_TRUE(seen.gotCloseNotify);
        return;
    }
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->kind(), base::ErrorKind::sslError);
    // A program tells the two failures apart by the entry; the texts stay as they were.
    EXPECT_EQ(raised->messageId(), c.error) << raised->what();
    if (c.error == nameMismatch)
        EXPECT_EQ(raised->message(), "SSL Certificate check failed.");
    else
        EXPECT_THAT(raised->message(), HasSubstr("certificate verify failed"));
    // Not one request byte crosses a connection whose checks failed.
    EXPECT_EQ(seen.received, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeTest,
    ::testing::Values(HandshakeCase{"NameWithSni", &TestPki::good, false, "localhost", "localhost",
                                    works, true, "localhost"},
                      HandshakeCase{"Ipv4InCertificateNoSni", &TestPki::good, false, "127.0.0.1",
                                    "127.0.0.1", works, false, ""},
                      HandshakeCase{"Ipv6InCertificateNoSni", &TestPki::good, true, "::1", "::1",
                                    works, false, ""},
                      HandshakeCase{"CommonNameWithoutAltNames", &TestPki::commonNameOnly, false,
                                    "localhost", "localhost", works, true, "localhost"},
                      HandshakeCase{"WrongName", &TestPki::good, false, "127.0.0.1", "wrong.test",
                                    nameMismatch, true, "wrong.test"},
                      // Alternative names rule out the common name, even when it matches.
                      HandshakeCase{"AltNamesOverrideCommonName", &TestPki::otherName, false,
                                    "localhost", "localhost", nameMismatch, true, "localhost"},
                      HandshakeCase{"AddressNotInCertificate", &TestPki::nameOnly, false,
                                    "127.0.0.1", "127.0.0.1", nameMismatch, false, ""},
                      // Not an address, so it goes out as SNI and is checked as a name.
                      HandshakeCase{"LeadingZeroIsAName", &TestPki::good, false, "127.0.0.1",
                                    "127.0.0.01", nameMismatch, true, "127.0.0.01"},
                      // One trailing dot names the same host; it is neither sent nor checked.
                      HandshakeCase{"TrailingDotDropped", &TestPki::goodTest, false, "127.0.0.1",
                                    "good.test.", works, true, "good.test"},
                      HandshakeCase{"OnlyOneTrailingDotDropped", &TestPki::goodTest, false,
                                    "127.0.0.1", "good.test..", nameMismatch, true, "good.test."},
                      HandshakeCase{"WholeLabelWildcard", &TestPki::wildcard, false, "127.0.0.1",
                                    "foo.p.test", works, true, "foo.p.test"},
                      HandshakeCase{"PartialWildcardRefused", &TestPki::partialWildcard, false,
                                    "127.0.0.1", "foo.p.test", nameMismatch, true, "foo.p.test"},
                      HandshakeCase{"UntrustedChain", &TestPki::untrusted, false, "localhost",
                                    "localhost", chainRefused, true, "localhost"},
                      HandshakeCase{"ExpiredCertificate", &TestPki::expired, false, "localhost",
                                    "localhost", chainRefused, true, "localhost"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TlsSocket, EmptyHostSendsNoSni) {
    TlsTestServer server(TestPki::get().good, reply);
    Connection client = Connection::dial("127.0.0.1", server.port());
    client.wrapConnectedSocket(testCaContext(), "");
    client.send(request);
    EXPECT_EQ(recvLine(client, 100), "HTTP/1.1 200 OK");
    client.close();
    EXPECT_FALSE(server.nextConnection().sniSent);
}

// A reply of lines and a body that cross the 4000-byte buffer, read over TLS.
TEST(TlsSocket, LinesAndBodyAcrossTheBuffer) {
    std::string first(4500, 'a');
    std::string second(3990, 'b');
    std::string body(9000, 'c');
    TlsTestServer server(TestPki::get().good, first + "\r\n" + second + "\n\r\n" + body);
    Connection client = Connection::dial("localhost", server.port());
    client.wrapConnectedSocket(testCaContext(), "localhost");
    EXPECT_TRUE(client.isTls());
    client.send(request);
    EXPECT_EQ(recvLine(client, 1000000), first);
    EXPECT_EQ(recvLine(client, 1000000), second);
    EXPECT_EQ(recvLine(client, 1000000), "\r\n");
    EXPECT_EQ(recv(client, body.size() + 100), body);
    EXPECT_EQ(recv(client, 10), "");
    client.close();
    EXPECT_FALSE(client.isOpen());
    EXPECT_TRUE(server.nextConnection().gotCloseNotify);
}

struct PeerEndCase {
    const char* name;
    ServerEnd end;
};

class PeerEndTest : public ::testing::TestWithParam<PeerEndCase> {};

// However the server ends the connection, reading to the end and closing neither hangs nor
// kills the process; a reset reads as the end of input.
TEST_P(PeerEndTest, ReadsToTheEnd) {
    TlsTestServer server(TestPki::get().good, reply, 1, false, GetParam().end);
    Connection client = Connection::dial("localhost", server.port());
    client.wrapConnectedSocket(testCaContext(), "localhost");
    client.send(request);
    std::string got;
    auto raised = raisedBy([&] {
        for (int i = 0; i < 10; ++i) {
            std::string piece = recv(client, 4000);
            if (piece.empty())
                break;
            got += piece;
        }
    });
    if (GetParam().end != ServerEnd::plainClose) {
        // A plain close may be reported as an error, as the library sees it.
        EXPECT_FALSE(raised.raised) << raised;
    }
    if (GetParam().end != ServerEnd::reset) {
        EXPECT_EQ(got, reply);
    }
    raisedBy([&] { client.send(request); });
    raisedBy([&] { client.close(); });
    EXPECT_FALSE(client.isOpen());
    EXPECT_TRUE(server.nextConnection().handshakeDone);
}

INSTANTIATE_TEST_SUITE_P(Ends, PeerEndTest,
                         ::testing::Values(PeerEndCase{"CloseNotify", ServerEnd::closeNotify},
                                           PeerEndCase{"PlainClose", ServerEnd::plainClose},
                                           PeerEndCase{"Reset", ServerEnd::reset}),
                         [](const auto& info) { return std::string(info.param.name); });

// The close notify runs with SIGPIPE blocked and leaves the signal mask as it found it.
TEST(TlsSocket, CloseRestoresTheSignalMask) {
    for (bool blockedBefore : {false, true}) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(blockedBefore ? SIG_BLOCK : SIG_UNBLOCK, &pipe, nullptr);
        TlsTestServer server(TestPki::get().good, reply);
        Connection client = Connection::dial("localhost", server.port());
        client.wrapConnectedSocket(testCaContext(), "localhost");
        client.send(request);
        EXPECT_EQ(recvLine(client, 100), "HTTP/1.1 200 OK");
        client.close();
        sigset_t now;
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        EXPECT_EQ(sigismember(&now, SIGPIPE) == 1, blockedBefore);
        sigset_t pending;
        sigpending(&pending);
        EXPECT_NE(sigismember(&pending, SIGPIPE), 1);
        pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
        EXPECT_TRUE(server.nextConnection().gotCloseNotify);
    }
}

// A session whose handshake failed sends no close notify and still frees everything.
TEST(TlsSocket, CloseAfterAFailedHandshake) {
    TlsTestServer server(TestPki::get().untrusted, reply);
    Connection client = Connection::dial("localhost", server.port());
    EXPECT_TRUE(raisedBy([&] { client.wrapConnectedSocket(testCaContext(), "localhost"); }).raised);
    auto raised = raisedBy([&] { client.close(); });
    EXPECT_FALSE(raised.raised) << raised;
    EXPECT_FALSE(client.isOpen());
    ServedConnection seen = server.nextConnection();
    EXPECT_FALSE(seen.handshakeDone);
}

// A reset that cuts the handshake fails the wrap at once with the reset's error: no identity
// check runs on the unfinished session and nothing is written to it.
TEST(TlsSocket, ResetDuringTheHandshakeRaisesAtOnce) {
    for (const char* host : {"localhost", ""}) {
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        std::string received;
        // Takes the ClientHello, then resets; every wait is bounded.
        std::thread peer([&] {
            pollfd watch{listener, POLLIN, 0};
            if (::poll(&watch, 1, 10000) != 1)
                return;
            int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            watch = {server, POLLIN, 0};
            char data[4096];
            if (::poll(&watch, 1, 10000) == 1) {
                ssize_t n = ::recv(server, data, sizeof(data), 0);
                received.assign(data, n > 0 ? static_cast<std::size_t>(n) : 0);
            }
            linger abort{1, 0};
            setsockopt(server, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
            ::close(server);
        });
        Connection client = Connection::dial("127.0.0.1", ntohs(address.sin_port));
        auto raised = raisedBy([&] { client.wrapConnectedSocket(testCaContext(), host); });
        peer.join();
        ::close(listener);
        EXPECT_EQ(raised.kind, "OSError") << raised;
        EXPECT_EQ(raised.message, "Connection reset by peer");
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received[0], '\x16') << "a TLS handshake record";
        auto closed = raisedBy([&] { client.close(); });
        EXPECT_FALSE(closed.raised) << closed;
        EXPECT_FALSE(client.isOpen());
    }
}

// A TCP connection to 127.0.0.1:port made by hand, so that the test knows its descriptor.
int connectByHand(std::uint16_t port) {
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return descriptor;
}

// A close notify into a connection that the peer has reset meets EPIPE, and its SIGPIPE is taken
// while blocked: the process survives even with the signal's default action, and none stays
// pending afterwards.
TEST(TlsSocketDeathTest, CloseNotifyToAGonePeerTakesItsSigpipe) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto closeIntoResetPeer = [] {
        std::signal(SIGPIPE, SIG_DFL);
        TlsTestServer server(TestPki::get().good, reply, 1, false, ServerEnd::plainClose);
        int descriptor = connectByHand(server.port());
        Connection client = Connection::adopt(descriptor);
        client.wrapConnectedSocket(testCaContext(), "127.0.0.1");
        client.send(request);
        server.nextConnection();
        // Bytes into the closed connection draw a reset; wait for it (bounded), then take the
        // error it left, so that the next write fails with EPIPE.
        client.send("more");
        pollfd watch{descriptor, 0, 0};
        for (int i = 0; i < 50 && (watch.revents & POLLERR) == 0; ++i)
            ::poll(&watch, 1, 100);
        int pendingError = 0;
        socklen_t length = sizeof(pendingError);
        ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &pendingError, &length);
        // _Exit: the server thread still holds its TLS objects, which a leak check at exit
        // would report from this child.
        if ((watch.revents & POLLERR) == 0 || pendingError == 0)
            std::_Exit(2);
        client.close();
        sigset_t pending;
        sigpending(&pending);
        std::_Exit(sigismember(&pending, SIGPIPE) == 1 ? 3 : 0);
    };
    EXPECT_EXIT(closeIntoResetPeer(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace scraper::fetch
