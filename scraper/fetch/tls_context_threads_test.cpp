// SPDX-License-Identifier: Apache-2.0
// Several clients that make their first https request at the same moment, each through the
// default context: the TLS library is loaded and the context made once, for all of them. Built a
// second time under ThreadSanitizer (fetch_thread_tests), which ends the test at any data race.
#include "scraper/base/error_test_support.h"
#include "scraper/fetch/http_client.h"
#include "scraper/fetch/tls_context.h"
#include "scraper/fetch/tls_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace scraper::fetch {
namespace {

using tlstest::raisedBy;
using tlstest::TestPki;
using tlstest::TlsTestServer;

// Each test runs in a process of its own: here nothing has loaded the library or made the
// default context before the clients start.
TEST(DefaultContextAcrossThreads, FirstHttpsRequestsAtOnceShareOneContext) {
    constexpr int clients = 8;
    TlsTestServer server(TestPki::get().good,
                         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
                         clients);
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    std::vector<std::string> outcomes(clients);
    std::vector<TlsContext*> contexts(clients, nullptr);
    std::latch start(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            HttpClient client = newHttpClient({});
            start.arrive_and_wait();
            auto raised = raisedBy([&] { outcomes[i] = client.getContent(url); });
            if (raised.raised)
                outcomes[i] = raised.kind + ": " + raised.message;
            raisedBy([&] { contexts[i] = &getDefaultSSL(); });
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    // The default context trusts the system's CA store, which does not hold the test CA: each
    // handshake gets as far as the chain check. Without any system store, the context is not
    // made, for every client alike.
    const std::string noStore = "IOError: No SSL/TLS CA certificates found.";
    EXPECT_THAT(outcomes[0], testing::AnyOf(testing::HasSubstr("certificate verify failed"),
                                            testing::Eq(noStore)));
    for (int i = 1; i < clients; ++i) {
        EXPECT_EQ(outcomes[i], outcomes[0]) << "client " << i;
        EXPECT_EQ(contexts[i], contexts[0]) << "client " << i;
    }
    EXPECT_EQ(contexts[0] == nullptr, outcomes[0] == noStore);
}

} // namespace
} // namespace scraper::fetch
