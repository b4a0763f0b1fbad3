// https addresses through the client: the TLS choice and its port, and that nothing of the
// request leaves the client when the TLS set-up fails.
#include "base/error.h"
#include "fetch/http_client.h"
#include "fetch/http_test_support.h"
#include "fetch/tls_context.h"
#include "fetch/tls_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using fetch::HttpClient;
using fetch::testing::RawListener;

HttpClient makeTlsClient() {
    fetch::loadTlsLibrary();
    return fetch::newHttpClient(std::string(fetch::defaultUserAgent), 5, fetch::getDefaultSSL(),
                                std::nullopt, -1, fetch::newHttpHeaders());
}

struct FailedTlsCase {
    std::string name;
    std::string url;          // "{port}" stands for the listener's port
    std::uint16_t listenPort; // 0: any free port
};

class FailedTlsTest : public testing::TestWithParam<FailedTlsCase> {};

// The listener answers a ClientHello with silence and a close, so the handshake fails.
TEST_P(FailedTlsTest, HandshakeStartsAndNoRequestByteIsSent) {
    const FailedTlsCase& c = GetParam();
    RawListener listener("127.0.0.1", c.listenPort);
    if (!listener.listening())
        GTEST_SKIP() << "port " << c.listenPort << " is not free";
    std::string url = c.url;
    if (std::size_t at = url.find("{port}"); at != std::string::npos)
        url.replace(at, 6, std::to_string(listener.port()));

    HttpClient client = makeTlsClient();
    bool raised = false;
    try {
        fetch::getContent(client, url);
    } catch (const base::Error& error) {
        raised = true;
        // newConnection closed the socket and raised the same error again.
        const auto& trace = error.trace();
        EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                                [](const base::TraceEntry& entry) {
                                    return entry.line == base::TraceEntry::reraiseBegin;
                                }))
            << error.kind() << ": " << error.message();
    }
    EXPECT_TRUE(raised);
    EXPECT_FALSE(client.connected);

    std::string bytes = listener.received();
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes[0], '\x16') << "a TLS handshake record";
    EXPECT_EQ(bytes[1], '\x03');
    EXPECT_EQ(bytes.find("GET"), std::string::npos);
    EXPECT_EQ(bytes.find("secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, FailedTlsTest,
    testing::Values(FailedTlsCase{"TypedPort", "https://127.0.0.1:{port}/secret", 0},
                    FailedTlsCase{"SchemeIgnoresCase", "HTTPS://127.0.0.1:{port}/secret", 0},
                    FailedTlsCase{"DefaultPortIs443", "HtTpS://127.0.0.1/secret", 443}),
    [](const testing::TestParamInfo<FailedTlsCase>& info) { return info.param.name; });

} // namespace
