// SPDX-License-Identifier: Apache-2.0
// A child process in private namespaces for the tests that change what the machine looks like
// (a CA store, a name server): its own mount namespace and the others asked for, inside a user
// namespace that maps this user to its root when not root. Compiled with tls_test_support.cpp,
// whose writeFile it uses.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace scraper::fetch::testing {

// The child's way back to its parent: the write end of a pipe.
class ChildReport {
public:
    explicit ChildReport(int fd) : fd_(fd) {}

    // The pipe itself, for a program the child starts to write into.
    int fd() const { return fd_; }

    // Writes text for the parent and ends the child.
    [[noreturn]] void operator()(const std::string& text) const;

private:
    int fd_;
};

struct ChildOutput {
    std::string text;
    int status = 0; // the child's wait status, once it was reaped
};

// Runs child in a process of its own, in a new mount namespace and the namespaces that
// `namespaces` names (CLONE_NEWNET and the like), with every mount in it private: nothing
// mounted there reaches the machine's own mount namespace. child ends by calling its report.
// The parent reads what it wrote for at most limit, then kills and reaps it. The text is "skip\t"
// and the reason when no pipe, child process or such namespaces can be had here.
ChildOutput inPrivateNamespaces(int namespaces, std::chrono::milliseconds limit,
                                const std::function<void(const ChildReport&)>& child);

} // namespace scraper::fetch::testing
