// SPDX-License-Identifier: Apache-2.0
// Several clients that make their first https request at the same moment, each through the
// default context: the TLS library is loaded and the context made once, for all of them. Built a
// second time under ThreadSanitizer (fetch_thread_tests), which ends the program at any data
// race.
#include "scraper/base/error_test_support.h"
#include "scraper/fetch/http_client.h"
#include "scraper/fetch/net/tls_context.h"
#include "scraper/fetch/testing/tls_test_support.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
using tlstest::raisedBy;
using tlstest::TestPki;
using tlstest::TlsTestServer;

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
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return "skip\tno pipe";
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        auto report = [&](const std::string& text) {
            [[maybe_unused]] long written = ::write(channel[1], text.data(), text.size());
            ::_exit(0);
        };
        auto writeFile = [](const char* path, const std::string& text) {
            std::ofstream file(path);
            file << text;
            file.flush();
            return static_cast<bool>(file);
        };
        // As root the mount namespace needs no user namespace; otherwise one maps us to its root.
        bool separate = uid == 0 && ::unshare(CLONE_NEWNS) == 0;
        if (!separate) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                report("skip\tno private namespaces here: " +
                       std::string(errno == EINVAL ? "a process with threads, as ThreadSanitizer "
                                                     "makes this one, cannot enter a user "
                                                     "namespace"
                                                   : std::strerror(errno)));
            if (!writeFile("/proc/self/setgroups", "deny") ||
                !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                report("skip\tthe user namespace takes no id map");
        }
        // Nothing mounted here may reach the machine's own mount namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            report("skip\tmounts cannot be made private: " + std::string(std::strerror(errno)));
        if (::mount("tmpfs", "/etc/ssl", "tmpfs", 0, "mode=0755") != 0)
            report("skip\tno tmpfs over /etc/ssl: " + std::string(std::strerror(errno)));
        if (::mkdir("/etc/ssl/certs", 0755) != 0 ||
            !writeFile("/etc/ssl/certs/ca-certificates.crt", ca.str()))
            report("skip\tthe test CA cannot be put in place");
        report(firstRequestsAtOnce());
    }
    ::close(channel[1]);
    std::string output;
    int status = 0;
    if (child > 0) {
        auto until = std::chrono::steady_clock::now() + 30s;
        pollfd reading{.fd = channel[0], .events = POLLIN, .revents = 0};
        char data[512];
        while (std::chrono::steady_clock::now() < until && ::poll(&reading, 1, 100) >= 0) {
            if (reading.revents == 0)
                continue;
            long count = ::read(channel[0], data, sizeof data);
            if (count <= 0)
                break;
            output.append(data, static_cast<std::size_t>(count));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(channel[0]);
    if (child < 0)
        return "skip\tno child process";
    // A sanitizer that found a fault ended the child before its report was complete.
    if (!output.starts_with("skip\t") && !output.ends_with("\n"))
        output += "\nthe child ended early, status " + std::to_string(status) + "\n";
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
    EXPECT_THAT(lines[0], testing::AnyOf(testing::HasSubstr("certificate verify failed"),
                                         testing::Eq(noStore)));
    for (int i = 1; i < clients; ++i)
        EXPECT_EQ(lines[i], lines[0]) << "client " << i;
    EXPECT_EQ(lines.back(), lines[0] == noStore ? "context\tnone" : "context\tshared");
}

} // namespace
} // namespace scraper::fetch
