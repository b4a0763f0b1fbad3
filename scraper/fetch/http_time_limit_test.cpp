// SPDX-License-Identifier: Apache-2.0
// The client's time limit against loopback peers that stall: each wait ends in TimeoutError
// soon after the limit, naming what it waited for, and exchanges within the limit still work.
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/error.h"
#include "scraper/fetch/http_client.h"
#include "scraper/fetch/http_test_support.h"
#include "scraper/fetch/tls_context.h"
#include "scraper/fetch/tls_library.h"
#include "scraper/fetch/tls_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using scraper::base::test::PrintTo;

using namespace std::chrono_literals;
using scraper::fetch::HttpClient;
using scraper::fetch::HttpClientOptions;
using scraper::fetch::testing::ErrorIs;
using scraper::fetch::testing::raisedBy;
using scraper::fetch::tlstest::ServerEnd;
using scraper::fetch::tlstest::testCaContext;
using scraper::fetch::tlstest::TestPki;
using scraper::fetch::tlstest::TlsTestServer;

constexpr auto limit = 300ms;
// Generous: the bound says the wait ended by itself, not how fast.
constexpr auto endsWithin = 3s;

HttpClient limitedClient() {
    return HttpClient({.tlsContext = &testCaContext(), .timeLimit = limit});
}

// A loopback listener on 127.0.0.1: accepts one connection, sends prefix, then sends nothing
// more and reads until the client goes or ten seconds pass.
class StallingServer {
public:
    explicit StallingServer(std::string prefix) : prefix_(std::move(prefix)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no loopback listener";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StallingServer() {
        thread_.join();
        ::close(listener_);
    }
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;

    std::uint16_t port() const { return port_; }

private:
    void serve() {
        pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
        if (::poll(&waiting, 1, 10'000) != 1)
            return;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        ::send(connection, prefix_.data(), prefix_.size(), MSG_NOSIGNAL);
        auto until = std::chrono::steady_clock::now() + 10s;
        char data[4096];
        pollfd reading{.fd = connection, .events = POLLIN, .revents = 0};
        while (std::chrono::steady_clock::now() < until && ::poll(&reading, 1, 100) >= 0) {
            if (reading.revents != 0 && ::recv(connection, data, sizeof data, 0) <= 0)
                break;
        }
        ::close(connection);
    }

    std::string prefix_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// The error of fetching url with client, and whether it came within endsWithin after at least
// the limit.
void expectTimeout(HttpClient& client, const std::string& url, const std::string& message) {
    auto start = std::chrono::steady_clock::now();
    auto raised = raisedBy([&] { client.getContent(url); });
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_THAT(raised, ErrorIs("TimeoutError", message));
    EXPECT_GE(elapsed, limit);
    EXPECT_LT(elapsed, endsWithin);
    EXPECT_FALSE(client.isConnected()) << "the stalled connection is dropped";
}

struct StallCase {
    std::string name;
    std::string scheme;
    std::string prefix; // what the server sends before it stalls
    std::string waitedFor;
};

class StallTest : public testing::TestWithParam<StallCase> {};

TEST_P(StallTest, EndsInTimeoutErrorSoonAfterTheLimit) {
    const StallCase& c = GetParam();
    StallingServer server(c.prefix);
    HttpClient client = limitedClient();
    expectTimeout(client, c.scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/",
                  "timed out after 300 ms " + c.waitedFor);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, StallTest,
    testing::Values(
        StallCase{"AcceptsAndNeverAnswers", "http", "", "waiting for data"},
        StallCase{"StopsInTheHead", "http", "HTTP/1.1 200 OK\r\nContent-Le", "waiting for data"},
        StallCase{"StopsInTheBody", "http", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf",
                  "waiting for data"},
        StallCase{"StopsInAChunkedBody", "http",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
                  "waiting for data"},
        StallCase{"NeverSendsTheServerHello", "https", "", "waiting for the TLS handshake"},
        StallCase{"StopsInTheServerHello", "https", std::string("\x16\x03\x03\x00\x40\x02", 6),
                  "waiting for the TLS handshake"}),
    [](const testing::TestParamInfo<StallCase>& info) { return info.param.name; });

// Over TLS the wait for data comes after a finished handshake, through the session.
TEST(TimeLimit, TlsServerThatStopsInTheBody) {
    TlsTestServer server(TestPki::get().good, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf",
                         1, false, ServerEnd::stall);
    HttpClient client = limitedClient();
    expectTimeout(client, "https://localhost:" + std::to_string(server.port()) + "/",
                  "timed out after 300 ms waiting for data");
    EXPECT_TRUE(server.nextConnection().handshakeDone);
}

// A listener whose accept queue is full leaves a new SYN unanswered, so the connect stays
// pending. Whether the kernel drops it rather than answering is its choice: skipped otherwise.
TEST(TimeLimit, ConnectToAFullBacklog) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::vector<int> fillers;
    bool pending = false;
    for (int i = 0; i < 8 && !pending; ++i) {
        int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        fillers.push_back(filler);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), size);
        pollfd connecting{.fd = filler, .events = POLLOUT, .revents = 0};
        pending = ::poll(&connecting, 1, 200) == 0;
    }
    if (pending) {
        HttpClient client = limitedClient();
        std::string port = std::to_string(ntohs(address.sin_port));
        expectTimeout(client, "http://127.0.0.1:" + port + "/",
                      "timed out after 300 ms connecting to 127.0.0.1 port " + port);
    }
    for (int filler : fillers)
        ::close(filler);
    ::close(listener);
    if (!pending)
        GTEST_SKIP() << "the kernel answers connects to a full accept queue here";
}

// With a limit the descriptor is non-blocking: whole exchanges, large bodies in many reads
// included, still arrive complete, over TCP and over TLS.
TEST(TimeLimit, ExchangesWithinTheLimitArriveWhole) {
    std::string body(3 << 20, 'x');
    for (std::size_t i = 0; i < body.size(); i += 4093)
        body[i] = static_cast<char>('a' + i % 26);
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
    HttpClient client({.tlsContext = &testCaContext(), .timeLimit = 5s, .headers = nullptr});
    {
        scraper::fetch::testing::LoopbackServer server({{reply, true}});
        EXPECT_EQ(client.getContent("http://127.0.0.1:" + std::to_string(server.port()) + "/"),
                  body);
    }
    TlsTestServer server(TestPki::get().good, reply);
    EXPECT_EQ(client.getContent("https://localhost:" + std::to_string(server.port()) + "/"), body);
    EXPECT_TRUE(server.nextConnection().gotCloseNotify);
}

// The options' defaults are the tool's settings; what a consumer names replaces them.
TEST(HttpClientOptions, DefaultsAndNamedSettingsReachTheRequest) {
    struct Case {
        HttpClientOptions options;
        std::string userAgentLine;
    };
    auto headers = scraper::fetch::newHttpHeaders();
    headers->set("Accept", "text/html");
    const Case cases[] = {
        {{}, "user-agent: scraper/" SCRAPER_VERSION "\r\n"},
        {{.userAgent = "probe/1", .headers = headers}, "user-agent: probe/1\r\n"},
        {{.userAgent = ""}, ""},
    };
    for (const Case& c : cases) {
        scraper::fetch::testing::LoopbackServer server(
            {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true}});
        HttpClient client(c.options);
        EXPECT_EQ(client.getContent("http://127.0.0.1:" + std::to_string(server.port()) + "/"),
                  "ok");
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        const std::string& request = requests[0].bytes;
        EXPECT_EQ(request.find("user-agent: ") == std::string::npos, c.userAgentLine.empty())
            << request;
        if (!c.userAgentLine.empty()) {
            EXPECT_NE(request.find(c.userAgentLine), std::string::npos) << request;
        }
        EXPECT_EQ(request.find("accept: text/html\r\n") != std::string::npos,
                  c.options.headers != nullptr)
            << request;
    }
}

} // namespace
