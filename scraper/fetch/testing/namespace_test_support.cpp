// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/testing/namespace_test_support.h"

#include "scraper/fetch/testing/tls_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace scraper::fetch::testing {

namespace {

using tlstest::writeFile;

#if defined(__SANITIZE_THREAD__)
// Compilers announce ThreadSanitizer in two ways, by this macro or by __has_feature. The latter is
// tested in an #if of its own, as a preprocessor without it could not parse the call.
#define SCRAPER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SCRAPER_THREAD_SANITIZER 1
#endif
#endif

// Why unshare() refused a user namespace. EINVAL: the process has threads besides its own.
std::string userNamespaceRefusal(int error) {
    if (error != EINVAL)
        return std::strerror(error);
#ifdef SCRAPER_THREAD_SANITIZER
    return "a process with threads, as ThreadSanitizer makes this one, cannot enter a user "
           "namespace";
#else
    return "a process with threads cannot enter a user namespace";
#endif
}

} // namespace

void ChildReport::operator()(const std::string& text) const {
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    [[maybe_unused]] long written = ::write(fd_, text.data(), text.size());
    ::_exit(0);
}

ChildOutput inPrivateNamespaces(int namespaces, std::chrono::milliseconds limit,
                                const std::function<void(const ChildReport&)>& child) {
    int channel[2];
    // Close-on-exec keeps a program the child starts from holding the write end by accident, which
    // would delay the end of file the parent waits for.
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return {"skip\tno pipe"};
    // Read before unshare: in a new user namespace without a map these calls give the overflow
    // ids.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        ChildReport report(channel[1]);
        // As root the namespaces need no user namespace; otherwise one maps us to its root.
        bool separate = uid == 0 && ::unshare(CLONE_NEWNS | namespaces) == 0;
        // Reached without root, and also by a root that may not unshare directly. Each failed step
        // calls report, which ends the child there.
        if (!separate) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | namespaces) != 0)
                report("skip\tno private namespaces here: " + userNamespaceRefusal(errno));
            // The order matters: without privilege the kernel takes a gid_map only after setgroups
            // is denied. For uid 1000 the map line is "0 1000 1": id 0 inside is 1000 outside, for
            // one id.
            if (!writeFile("/proc/self/setgroups", "deny") ||
                !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                report("skip\tthe user namespace takes no id map");
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            report("skip\tmounts cannot be made private: " + std::string(std::strerror(errno)));
        child(report);
        // Ends a child that returned without reporting, so it never runs on into the parent's
        // code.
        report("");
    }
    ::close(channel[1]);
    ChildOutput output;
    // A child that has already exited keeps its pid until waitpid, so the kill below cannot hit
    // another process.
    if (pid > 0) {
        auto until = std::chrono::steady_clock::now() + limit;
        pollfd reading{.fd = channel[0], .events = POLLIN, .revents = 0};
        char data[512];
        // Polls in steps of 100 ms so that the limit is checked even when the child writes
        // nothing.
        while (std::chrono::steady_clock::now() < until && ::poll(&reading, 1, 100) >= 0) {
            if (reading.revents == 0)
                continue;
            long count = ::read(channel[0], data, sizeof data);
            // The read gives 0 once every write end is closed, which is why the parent closed its
            // own copy first.
            if (count <= 0)
                break;
            output.text.append(data, static_cast<std::size_t>(count));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &output.status, 0);
    }
    ::close(channel[0]);
    if (pid < 0)
        return {"skip\tno child process"};
    return output;
}

} // namespace scraper::fetch::testing
