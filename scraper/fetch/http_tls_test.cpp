// SPDX-License-Identifier: Apache-2.0
// https addresses through the client: the TLS choice and its port, and that nothing of the
// request leaves the client when the TLS set-up fails.
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/error.h"
#include "scraper/fetch/http_client.h"
#include "scraper/fetch/net/tls_context.h"
#include "scraper/fetch/net/tls_library.h"
#include "scraper/fetch/testing/http_test_support.h"
#include "scraper/fetch/testing/tls_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

using namespace std::string_literals;
using scraper::fetch::HttpClient;
using scraper::fetch::testing::RawListener;
using scraper::fetch::tlstest::testCaContext;
using scraper::fetch::tlstest::TestPki;
using scraper::fetch::tlstest::TlsTestServer;

// This client trusts what the default context trusts and knows nothing of the test CA. The context
// is passed by address, so it has to outlive the client.
HttpClient makeTlsClient() {
    scraper::fetch::loadTlsLibrary();
    return scraper::fetch::newHttpClient({.tlsContext = &scraper::fetch::getDefaultSSL()});
}

using scraper::base::test::PrintTo;

// One address whose handshake must fail; name becomes the suffix of the generated test's name.
struct FailedTlsCase {
    std::string name;
    std::string url;          // "{port}" stands for the listener's port
    std::uint16_t listenPort; // 0: any free port
};

class FailedTlsTest : public testing::TestWithParam<FailedTlsCase> {};

// The listener answers a ClientHello with silence and a close, so the handshake fails.
TEST_P(FailedTlsTest, HandshakeStartsAndNoRequestByteIsSent) {
    const FailedTlsCase& c = GetParam();
    // The listener comes before the URL is finished, because with listenPort 0 the port number
    // exists only once it is bound.
    RawListener listener("127.0.0.1", c.listenPort);
    // Port 443 may be taken or need privileges, which says nothing about the client, so that case
    // is skipped and not failed.
    if (!listener.listening())
        GTEST_SKIP() << "cannot listen on port " << c.listenPort << ": " << std::strerror(errno);
    std::string url = c.url;
    if (std::size_t at = url.find("{port}"); at != std::string::npos)
        url.replace(at, 6, std::to_string(listener.port()));

    HttpClient client = makeTlsClient();
    // If getContent returned normally, the catch block and its checks would be passed over without
    // a word; the flag turns that into a failure.
    bool raised = false;
    try {
        client.getContent(url);
    } catch (const scraper::base::Error& error) {
        raised = true;
        // newConnection closed the socket and raised the same error again.
        const auto& trace = error.trace();
        EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                                [](const scraper::base::TraceEntry& entry) {
                                    return entry.kind ==
                                           scraper::base::TraceEntry::Kind::reraiseBegin;
                                }))
            << error.what();
    }
    EXPECT_TRUE(raised);
    EXPECT_FALSE(client.isConnected());

    std::string bytes = listener.received();
    // An ASSERT, since the next lines index into bytes and must not run on a shorter string.
    ASSERT_GE(bytes.size(), 3u);
    // In a TLS record the first byte is the content type, 0x16 for handshake, and the second is
    // the major version, 3.
    EXPECT_EQ(bytes[0], '\x16') << "a TLS handshake record";
    EXPECT_EQ(bytes[1], '\x03');
    // A request sent in the clear would begin "GET /secret", so either word in the bytes shows
    // that part of it got out.
    EXPECT_EQ(bytes.find("GET"), std::string::npos);
    EXPECT_EQ(bytes.find("secret"), std::string::npos);
}

// The last case names no port, so its bytes can reach the listener on 443 only if the client
// picked that port from the scheme, here in mixed case.
INSTANTIATE_TEST_SUITE_P(
    Urls, FailedTlsTest,
    testing::Values(FailedTlsCase{"TypedPort", "https://127.0.0.1:{port}/secret", 0},
                    FailedTlsCase{"SchemeIgnoresCase", "HTTPS://127.0.0.1:{port}/secret", 0},
                    FailedTlsCase{"DefaultPortIs443", "HtTpS://127.0.0.1/secret", 443}),
    [](const testing::TestParamInfo<FailedTlsCase>& info) { return info.param.name; });

// --- Whole exchanges with a server that the test CA vouches for ------------------------------

HttpClient makeTestCaClient() {
    return scraper::fetch::newHttpClient({.tlsContext = &testCaContext()});
}

// The whole request as the server must see it after decryption. Header order and case count,
// because the tests compare complete strings; host carries the port when the URL has one.
std::string expectedRequest(std::string_view target, std::string_view host) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
           "\r\nConnection: Keep-Alive\r\nuser-agent: scraper/" SCRAPER_VERSION "\r\n\r\n";
}

// The length matches the two bytes of "ok", and "Connection: close" is what makes the client drop
// the connection after the reply.
const std::string closingReply =
    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

struct TlsExchangeCase {
    std::string name;
    // An IPv6 address keeps its brackets, so that appending ":" and the port gives a valid
    // authority such as "[::1]:40123".
    std::string host; // as written in the URL
    bool ipv6;
};

class TlsExchangeTest : public testing::TestWithParam<TlsExchangeCase> {};

TEST_P(TlsExchangeTest, SameRequestBytesOverTls) {
    const TlsExchangeCase& c = GetParam();
    if (c.ipv6 && !scraper::fetch::tlstest::hasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    TlsTestServer server(TestPki::get().good, closingReply, 1, c.ipv6);
    std::string authority = c.host + ":" + std::to_string(server.port());
    HttpClient client = makeTestCaClient();
    // The upper-case scheme must still select TLS, and the fragment must stay in the client:
    // "/p?q#frag" is requested as "/p?q".
    EXPECT_EQ(client.getContent("HTTPS://" + authority + "/p?q#frag"), "ok");
    EXPECT_FALSE(client.isConnected()) << "the reply announced the close";
    scraper::fetch::tlstest::ServedConnection served = server.nextConnection();
    EXPECT_TRUE(served.handshakeDone);
    EXPECT_EQ(served.received, expectedRequest("/p?q", authority));
    // The client has to end its side with a close notify too, not just drop the socket.
    EXPECT_TRUE(served.gotCloseNotify);
}

INSTANTIATE_TEST_SUITE_P(Hosts, TlsExchangeTest,
                         testing::Values(TlsExchangeCase{"HostName", "localhost", false},
                                         TlsExchangeCase{"Ipv4", "127.0.0.1", false},
                                         TlsExchangeCase{"Ipv6", "[::1]", true}),
                         [](const testing::TestParamInfo<TlsExchangeCase>& info) {
                             return info.param.name;
                         });

// A body that ends with the connection, the way the server ends it, and the outcome expected from
// that.
struct ReadToCloseCase {
    std::string name;
    std::size_t bodySize;
    scraper::fetch::tlstest::ServerEnd end;
    std::string kind = {};    // empty when the body must come whole
    std::string message = {}; // part of the message
};

class TlsReadToCloseTest : public testing::TestWithParam<ReadToCloseCase> {};

// Nothing frames the body, so only a close notify completes it. The sizes of 1 and 2 MiB end
// where a piece the client asks for ends, so the end comes in a read of its own.
TEST_P(TlsReadToCloseTest, OnlyACloseNotifyEndsTheBody) {
    const ReadToCloseCase& c = GetParam();
    std::string body(c.bodySize, 'b');
    // There is neither a Content-Length nor chunked coding, so the client cannot tell a cut body
    // from a whole one by counting.
    TlsTestServer server(TestPki::get().good, "HTTP/1.0 200 OK\r\n\r\n" + body, 1, false, c.end);
    HttpClient client = makeTestCaClient();
    std::string got;
    scraper::fetch::testing::Raised raised = scraper::fetch::testing::raisedBy([&] {
        got = client.getContent("https://localhost:" + std::to_string(server.port()) + "/");
    });
    if (c.kind.empty()) {
        EXPECT_FALSE(raised.raised) << raised;
        // Sizes are compared as well, so that a short body shows up as two numbers beside the dump
        // of its bytes.
        EXPECT_EQ(got.size(), body.size());
        EXPECT_EQ(got, body);
    } else {
        EXPECT_EQ(raised.kind, c.kind) << raised;
        EXPECT_THAT(raised.message, testing::HasSubstr(c.message));
    }
    client.close();
    EXPECT_TRUE(server.nextConnection().handshakeDone);
}

using scraper::fetch::tlstest::ServerEnd;
// OpenSSL's own wording for a peer that closes without a close notify; the next constant is the
// system's text for ECONNRESET.
const std::string uncleanEnd = "unexpected eof while reading";
const std::string resetText = "Connection reset by peer";

// The same body sizes appear with different ends, so the end alone decides the outcome. 1 << 20 is
// 1048576 bytes, exactly 16 pieces of 65536, while 777777 leaves a remainder of 56881 and so
// breaks off inside a piece.
INSTANTIATE_TEST_SUITE_P(
    Ends, TlsReadToCloseTest,
    testing::Values(
        ReadToCloseCase{"CloseNotifyAfter1MiB", 1 << 20, ServerEnd::closeNotify},
        ReadToCloseCase{"CloseNotifyAfter2MiB", 2 << 20, ServerEnd::closeNotify},
        ReadToCloseCase{"CloseNotifyAfter1000", 1000, ServerEnd::closeNotify},
        ReadToCloseCase{"PlainCloseAfter1MiB", 1 << 20, ServerEnd::plainClose, "SslError",
                        uncleanEnd},
        ReadToCloseCase{"PlainCloseAfter2MiB", 2 << 20, ServerEnd::plainClose, "SslError",
                        uncleanEnd},
        ReadToCloseCase{"PlainCloseAfter1000", 1000, ServerEnd::plainClose, "SslError", uncleanEnd},
        ReadToCloseCase{"ResetAfter1000", 1000, ServerEnd::reset, "OSError", resetText},
        ReadToCloseCase{"ResetAfter777777", 777777, ServerEnd::reset, "OSError", resetText}),
    [](const testing::TestParamInfo<ReadToCloseCase>& info) { return info.param.name; });

// The certificate comes with a name other than the host in the URL, so the handshake can complete
// and the name check has to stop the exchange.
TEST(TlsExchange, CertificateForAnotherNameGetsNoRequest) {
    TlsTestServer server(TestPki::get().otherName, closingReply);
    HttpClient client = makeTestCaClient();
    EXPECT_THAT(scraper::fetch::testing::raisedBy([&] {
                    client.getContent("https://localhost:" + std::to_string(server.port()) + "/");
                }),
                scraper::fetch::testing::ErrorIs("SslError", "SSL Certificate check failed."));
    EXPECT_FALSE(client.isConnected());
    scraper::fetch::tlstest::ServedConnection served = server.nextConnection();
    EXPECT_TRUE(served.handshakeDone);
    // With the handshake done the server could have read a request; an empty string shows that the
    // check comes before the first request byte.
    EXPECT_EQ(served.received, "");
}

TEST(TlsExchange, HostWithZeroByteIsNotCheckedAgainstNames) {
    // Connecting and SNI would use "127.0.0.1", while the certificate check would take the whole
    // host as a name and accept the name "127.0.0.1" for the address.
    TlsTestServer server(TestPki::get().addressAsName, closingReply, 2);
    HttpClient client = makeTestCaClient();
    std::string url = "https://127.0.0.1\0:"s + std::to_string(server.port()) + "/";
    // A ValueError, not an SslError, shows that the host was refused for its bytes and not by the
    // certificate check.
    EXPECT_THAT(scraper::fetch::testing::raisedBy([&] { client.getContent(url); }),
                scraper::fetch::testing::ErrorIs("ValueError", "invalid byte in host name: 0x00"));
    EXPECT_FALSE(client.isConnected());
    // The address itself is checked against the certificate's addresses, of which it has none.
    EXPECT_THAT(scraper::fetch::testing::raisedBy([&] {
                    client.getContent("https://127.0.0.1:" + std::to_string(server.port()) + "/");
                }),
                scraper::fetch::testing::ErrorIs("SslError", "SSL Certificate check failed."));
}

} // namespace
