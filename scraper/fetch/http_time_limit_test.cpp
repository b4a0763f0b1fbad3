// SPDX-License-Identifier: Apache-2.0
// The client's time limits against loopback peers that stall or dawdle: each wait ends in
// TimeoutError soon after its limit, naming what it waited for; the limit for the whole request
// ends a request whose waits are each short; name resolution waits no longer than either; and
// exchanges within the limits still work.
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/error.h"
#include "scraper/fetch/http_client.h"
#include "scraper/fetch/net/tcp_stream.h"
#include "scraper/fetch/net/time_limit.h"
#include "scraper/fetch/net/tls_context.h"
#include "scraper/fetch/net/tls_library.h"
#include "scraper/fetch/testing/http_test_support.h"
#include "scraper/fetch/testing/namespace_test_support.h"
#include "scraper/fetch/testing/tls_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using scraper::base::test::PrintTo;

using namespace std::chrono_literals;
using scraper::fetch::HttpClient;
using scraper::fetch::HttpClientOptions;
using scraper::fetch::noTimeLimit;
using scraper::fetch::TcpStream;
using scraper::fetch::TimeLimit;
using scraper::fetch::testing::ChildOutput;
using scraper::fetch::testing::ChildReport;
using scraper::fetch::testing::ErrorIs;
using scraper::fetch::testing::inPrivateNamespaces;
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
        listener_ = scraper::fetch::testing::listenOn("127.0.0.1", 0, port_);
        if (listener_ < 0)
            ADD_FAILURE() << "no loopback listener";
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
// the limit that passed.
void expectTimeout(HttpClient& client, const std::string& url, const std::string& message,
                   std::chrono::milliseconds passed = limit) {
    auto start = std::chrono::steady_clock::now();
    auto raised = raisedBy([&] { client.getContent(url); });
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_THAT(raised, ErrorIs("TimeoutError", message));
    EXPECT_GE(elapsed, passed);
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

// ---- The limit for the whole request ---------------------------------------------------------

constexpr auto wholeLimit = 700ms;
const std::string wholeMessage = "timed out after 700 ms for the whole request";

// A loopback listener on 127.0.0.1 that answers every request head, on any connection, with the
// pieces reply(i) gives for the i-th request, each sent after its delay; a reply marked close
// ends its connection. It stops when destroyed, and by itself after ten seconds.
class PacedServer {
public:
    struct Piece {
        std::chrono::milliseconds delay;
        std::string bytes;
    };
    struct Reply {
        std::vector<Piece> pieces;
        bool close = false;
    };

    explicit PacedServer(std::function<Reply(int)> reply) : reply_(std::move(reply)) {
        listener_ = scraper::fetch::testing::listenOn("127.0.0.1", 0, port_);
        if (listener_ < 0)
            ADD_FAILURE() << "no loopback listener";
        thread_ = std::thread([this] { serve(); });
    }
    ~PacedServer() {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }
    PacedServer(const PacedServer&) = delete;
    PacedServer& operator=(const PacedServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // The number of request heads received so far.
    int requests() const { return requests_; }

private:
    bool running() const { return !stopping_ && std::chrono::steady_clock::now() < until_; }

    // Waits for delay in short steps, so that the server stops soon when asked.
    bool pause(std::chrono::milliseconds delay) {
        auto end = std::chrono::steady_clock::now() + delay;
        while (running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        return running();
    }

    // Reads up to the end of the next request head: false when the client went first.
    bool readHead(int connection, std::string& pending) {
        char data[4096];
        pollfd reading{.fd = connection, .events = POLLIN, .revents = 0};
        while (pending.find("\r\n\r\n") == std::string::npos) {
            if (!running() || ::poll(&reading, 1, 50) < 0)
                return false;
            if (reading.revents == 0)
                continue;
            long count = ::recv(connection, data, sizeof data, 0);
            if (count <= 0)
                return false;
            pending.append(data, static_cast<std::size_t>(count));
        }
        pending.erase(0, pending.find("\r\n\r\n") + 4);
        return true;
    }

    void serveConnection(int connection) {
        std::string pending;
        while (readHead(connection, pending)) {
            Reply reply = reply_(requests_++);
            for (const Piece& piece : reply.pieces) {
                if (!pause(piece.delay) ||
                    ::send(connection, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) < 0)
                    return;
            }
            if (reply.close)
                return;
        }
    }

    void serve() {
        pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
        while (running()) {
            if (::poll(&waiting, 1, 50) != 1)
                continue;
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            serveConnection(connection);
            ::close(connection);
        }
    }

    std::function<Reply(int)> reply_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<bool> stopping_{false};
    std::chrono::steady_clock::time_point until_ = std::chrono::steady_clock::now() + 10s;
    std::thread thread_;
};

// A status line, then one header line every 200 ms, for longer than any test waits.
PacedServer::Reply tricklingHead(int) {
    PacedServer::Reply reply{{{0ms, "HTTP/1.1 200 OK\r\n"}}};
    for (int i = 0; i < 50; ++i)
        reply.pieces.push_back({200ms, "X-Trickle: " + std::to_string(i) + "\r\n"});
    return reply;
}

// Every request, after 100 ms, redirected to the next path, on the same connection or, with
// close, on a new one each time.
std::function<PacedServer::Reply(int)> endlessRedirects(bool close) {
    return [close](int i) {
        std::string head = "HTTP/1.1 302 Found\r\nLocation: /hop" + std::to_string(i + 1) +
                           "\r\nContent-Length: 0\r\n" + (close ? "Connection: close\r\n" : "") +
                           "\r\n";
        return PacedServer::Reply{{{100ms, head}}, close};
    };
}

struct WholeRequestCase {
    std::string name;
    std::optional<std::chrono::milliseconds> perWait;
    std::function<PacedServer::Reply(int)> reply;
    // Requests the server must have answered before the limit passed: the hops of a redirect
    // chain, each quick, that together take too long.
    int atLeastRequests;
};

class WholeRequestTest : public testing::TestWithParam<WholeRequestCase> {};

// No single wait comes near a per-wait limit, yet the request ends soon after the whole limit.
TEST_P(WholeRequestTest, EndsSoonAfterTheLimitThoughEachWaitIsShort) {
    const WholeRequestCase& c = GetParam();
    PacedServer server(c.reply);
    HttpClient client(
        {.maxRedirects = 100, .timeLimit = c.perWait, .requestTimeLimit = wholeLimit});
    expectTimeout(client, server.url(), wholeMessage, wholeLimit);
    EXPECT_GE(server.requests(), c.atLeastRequests);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, WholeRequestTest,
    testing::Values(
        WholeRequestCase{"TricklingHead", std::nullopt, tricklingHead, 1},
        WholeRequestCase{"TricklingHeadUnderBothLimits", 300ms, tricklingHead, 1},
        WholeRequestCase{"RedirectChainOverOneConnection", 300ms, endlessRedirects(false), 4},
        WholeRequestCase{"RedirectChainOverNewConnections", 300ms, endlessRedirects(true), 4}),
    [](const testing::TestParamInfo<WholeRequestCase>& info) { return info.param.name; });

struct NearerLimitCase {
    std::string name;
    std::string scheme;
    std::optional<std::chrono::milliseconds> perWait;
    std::chrono::milliseconds whole;
    std::string message;
};

class NearerLimitTest : public testing::TestWithParam<NearerLimitCase> {};

// With both limits a stalled wait ends at the nearer one, with that limit's message.
TEST_P(NearerLimitTest, DecidesWhereAndHowAStalledWaitEnds) {
    const NearerLimitCase& c = GetParam();
    StallingServer server("");
    HttpClient client(
        {.tlsContext = &testCaContext(), .timeLimit = c.perWait, .requestTimeLimit = c.whole});
    expectTimeout(client, c.scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/",
                  c.message, std::min(c.perWait.value_or(c.whole), c.whole));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, NearerLimitTest,
    testing::Values(NearerLimitCase{"PerWaitNearer", "http", 300ms, 2000ms,
                                    "timed out after 300 ms waiting for data"},
                    NearerLimitCase{"WholeNearer", "http", 2000ms, 300ms,
                                    "timed out after 300 ms for the whole request"},
                    NearerLimitCase{"WholeAloneInTheTlsHandshake", "https", std::nullopt, 300ms,
                                    "timed out after 300 ms for the whole request"},
                    NearerLimitCase{"PerWaitNearerInTheTlsHandshake", "https", 300ms, 2000ms,
                                    "timed out after 300 ms waiting for the TLS handshake"}),
    [](const testing::TestParamInfo<NearerLimitCase>& info) { return info.param.name; });

// Each request gets the whole limit afresh: two requests of 400 ms over one kept connection both
// succeed under a 700 ms limit.
TEST(WholeRequestLimit, StartsAgainWithEachRequest) {
    PacedServer server([](int) {
        return PacedServer::Reply{{{400ms, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}};
    });
    HttpClient client({.requestTimeLimit = wholeLimit});
    EXPECT_EQ(client.getContent(server.url()), "ok");
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(client.getContent(server.url()), "ok");
    EXPECT_EQ(server.requests(), 2);
}

// A peer that never makes the client wait, because data is always there or room to send it,
// still cannot hold it past the deadline: reads and writes check it before each call.
TEST(WholeRequestLimit, PassedDeadlineStopsCallsThatWouldNotWait) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    ASSERT_EQ(::send(ends[1], "data", 4, MSG_NOSIGNAL), 4);
    TcpStream stream(ends[0], TimeLimit(noTimeLimit, 0));
    char data[8];
    const auto expired = ErrorIs("TimeoutError", "timed out after 0 ms for the whole request");
    EXPECT_THAT(raisedBy([&] { stream.read(data, sizeof data); }), expired);
    EXPECT_THAT(raisedBy([&] { stream.write("x", 1); }), expired);
    // The same calls under a deadline still ahead go through.
    stream.setTimeLimit(TimeLimit(noTimeLimit, 10'000));
    EXPECT_EQ(stream.read(data, sizeof data), 4);
    EXPECT_EQ(stream.write("x", 1), 1);
    ::close(ends[1]);
}

// ---- Name resolution under the limits ---------------------------------------------------------

// Runs the probe program once for each argument list, one after the other, in a child process
// with its own user (when not root), mount and network namespaces, where the resolver asks a
// name server on 127.0.0.1 port 53 that receives and never answers: /etc/resolv.conf and
// /etc/nsswitch.conf are bind-mounted over with files that say so. Gives the lines the probes
// printed and a last line "asked\tyes" when the silent server received a query, or "skip\t" and
// the reason when such namespaces cannot be made here.
std::string inSilentResolverNamespace(const std::vector<std::vector<std::string>>& runs) {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("scraper-resolver-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "resolv.conf") << "nameserver 127.0.0.1\noptions timeout:5 attempts:1\n";
    std::ofstream(folder / "nsswitch.conf") << "hosts: dns\n";
    ChildOutput child = inPrivateNamespaces(CLONE_NEWNET, 20s, [&](const ChildReport& report) {
        int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq loopback{};
        std::strcpy(loopback.ifr_name, "lo");
        if (::ioctl(control, SIOCGIFFLAGS, &loopback) != 0)
            report("skip\tno loopback interface in the new network namespace");
        loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
        if (::ioctl(control, SIOCSIFFLAGS, &loopback) != 0)
            report("skip\tthe loopback interface cannot be brought up");
        int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            report("skip\tno name server port: " + std::string(std::strerror(errno)));
        for (const char* name : {"resolv.conf", "nsswitch.conf"}) {
            std::string target = std::string("/etc/") + name;
            if (::mount((folder / name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
                report("skip\tcannot bind-mount over " + target + ": " + std::strerror(errno));
        }
        for (const auto& run : runs) {
            std::vector<char*> arguments{const_cast<char*>(SCRAPER_RESOLVE_PROBE)};
            for (const std::string& argument : run)
                arguments.push_back(const_cast<char*>(argument.c_str()));
            arguments.push_back(nullptr);
            pid_t probe = ::fork();
            if (probe == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::dup2(report.fd(), STDOUT_FILENO);
                ::execv(arguments[0], arguments.data());
                ::_exit(127);
            }
            if (probe < 0 || ::waitpid(probe, nullptr, 0) != probe)
                report("probe\tnot run\n");
        }
        // The resolver must have asked the silent server: what the limits ended was its wait.
        char query[512];
        bool asked = ::recv(silent, query, sizeof query, MSG_DONTWAIT) > 0;
        report(std::string("asked\t") + (asked ? "yes" : "no") + "\n");
    });
    std::filesystem::remove_all(folder);
    return child.text;
}

// A host name whose name server never answers: the wait for it ends at the nearer limit, named
// "resolving <host>" for the per-wait limit and as the whole request's for that one.
TEST(ResolutionTimeLimit, SilentNameServerEndsAtTheLimit) {
    struct Case {
        std::vector<std::string> arguments; // host, per-wait and whole limits
        std::string message;
        std::chrono::milliseconds passed;
    };
    const std::vector<Case> cases = {
        {{"slow.test", "300", "-1"}, "timed out after 300 ms resolving slow.test", 300ms},
        {{"slow.test", "-1", "500"}, "timed out after 500 ms for the whole request", 500ms},
        {{"slow.test", "2000", "400"}, "timed out after 400 ms for the whole request", 400ms},
    };
    std::vector<std::vector<std::string>> runs;
    for (const Case& c : cases)
        runs.push_back(c.arguments);
    std::string output = inSilentResolverNamespace(runs);
    if (output.starts_with("skip\t"))
        GTEST_SKIP() << output.substr(5);
    std::istringstream reported(output);
    for (const Case& c : cases) {
        std::string line;
        ASSERT_TRUE(std::getline(reported, line)) << "the probes ended early: " << output;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');)
            fields.push_back(field);
        ASSERT_EQ(fields.size(), 3u) << line;
        EXPECT_EQ(fields[0], "TimeoutError") << c.message << ": " << fields[1];
        EXPECT_EQ(fields[1], c.message);
        auto elapsed = std::chrono::milliseconds(std::stoll(fields[2]));
        EXPECT_GE(elapsed, c.passed) << c.message;
        EXPECT_LT(elapsed, endsWithin) << c.message;
    }
    std::string asked;
    std::getline(reported, asked);
    EXPECT_EQ(asked, "asked\tyes");
}

} // namespace
