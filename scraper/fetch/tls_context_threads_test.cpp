// SPDX-License-Identifier: Apache-2.0
// Several clients that make their first https request at the same moment, each through the
// default context: the TLS library is loaded and the context made once, for all of them. Built a
// second time under ThreadSanitizer (fetch_thread_tests), which ends the program at any data
// race.
#include "scraper/base/error_test_support.h"
#include "scraper/fetch/http_client.h"
#include "scraper/fetch/net/tls_context.h"
#include "scraper/fetch/testing/namespace_test_support.h"
#include "scraper/fetch/testing/tls_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace scraper::fetch {
namespace {

using namespace std::chrono_literals;
using testing::ChildOutput;
using testing::ChildReport;
using testing::inPrivateNamespaces;
using tlstest::raisedBy;
using tlstest::TestPki;
using tlstest::TlsTestServer;
using tlstest::writeFile;

constexpr int clients = 16;
const std::string page = "ok";
const std::string noStore = "IOError: No SSL/TLS CA certificates found.";

// What each client got from its first request, one line each (the page, or the error's kind
// and message), and a last line that says whether they all got the same default context:
// "context\tshared", "context\tdiffers", or "context\tnone" when none could be made.
std::string firstRequestsAtOnce() {
    TlsTestServer server(TestPki::get().good,
                         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n" + page,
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
    std::string report;
    for (const std::string& outcome : outcomes)
        report += outcome + "\n";
    bool shared = std::all_of(contexts.begin(), contexts.end(),
                              [&](TlsContext* context) { return context == contexts[0]; });
    report += std::string("context\t") +
              (!shared                  ? "differs"
               : contexts[0] == nullptr ? "none"
                                        : "shared") +
              "\n";
    return report;
}

// Runs firstRequestsAtOnce() in a child process with its own user (when not root) and mount
// namespaces, in which /etc/ssl is an empty tmpfs but for certs/ca-certificates.crt, the first
// CA location, holding the test CA: there the default context trusts the test server. Gives the
// child's report, or "skip\t" and the reason when such namespaces cannot be made here.
std::string inTestCaNamespace() {
    const TestPki& pki = TestPki::get(); // made here, so that the child does not remove it
    std::ifstream caFile(pki.caFile);
    std::stringstream ca;
    ca << caFile.rdbuf();
    struct stat folder {};
    if (::stat("/etc/ssl", &folder) != 0 || !S_ISDIR(folder.st_mode))
        return "skip\tthis machine has no /etc/ssl to mount over";
    ChildOutput child = inPrivateNamespaces(0, 30s, [&](const ChildReport& report) {
        if (::mount("tmpfs", "/etc/ssl", "tmpfs", 0, "mode=0755") != 0)
            report("skip\tno tmpfs over /etc/ssl: " + std::string(std::strerror(errno)));
        if (::mkdir("/etc/ssl/certs", 0755) != 0 ||
            !writeFile("/etc/ssl/certs/ca-certificates.crt", ca.str()))
            report("skip\tthe test CA cannot be put in place");
        report(firstRequestsAtOnce());
    });
    std::string output = child.text;
    // A sanitizer that found a fault ended the child before its report was complete.
    if (!output.starts_with("skip\t") && !output.ends_with("\n"))
        output += "\nthe child ended early, status " + std::to_string(child.status) + "\n";
    return output;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The clients trust the test CA through the default context, made once while they all wait.
TEST(DefaultContextAcrossThreads, FirstHttpsRequestsAtOnceShareOneContext) {
    std::string report = inTestCaNamespace();
    if (report.starts_with("skip\t"))
        GTEST_SKIP() << report.substr(5);
    std::vector<std::string> expected(clients, page);
    expected.push_back("context\tshared");
    EXPECT_EQ(linesOf(report), expected);
}

// Where no namespace can be made, the same race in this process: the system's CA store does
// not hold the test CA, so each handshake gets as far as the chain check; without any store no
// context is made, for every client alike. Each test runs in a process of its own, so nothing
// has loaded the library or made the context before.
TEST(DefaultContextAcrossThreads, FirstHttpsRequestsAtOnceAgainstTheSystemStore) {
    std::vector<std::string> lines = linesOf(firstRequestsAtOnce());
    ASSERT_EQ(lines.size(), clients + 1u);
    EXPECT_THAT(lines[0], ::testing::AnyOf(::testing::HasSubstr("certificate verify failed"),
                                           ::testing::Eq(noStore)));
    for (int i = 1; i < clients; ++i)
        EXPECT_EQ(lines[i], lines[0]) << "client " << i;
    EXPECT_EQ(lines.back(), lines[0] == noStore ? "context\tnone" : "context\tshared");
}

} // namespace
} // namespace scraper::fetch
