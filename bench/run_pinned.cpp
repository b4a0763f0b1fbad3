// SPDX-License-Identifier: Apache-2.0
// Runs one measured program: forks, execs it with this process's CPU affinity and descriptors,
// and writes to REPORT its wall time from the fork to its exit, its peak resident size and its
// exit status. A small process of its own, so that the peak the kernel reports is the program's,
// not that of a large parent it was forked from. After TIMEOUT seconds the program's process
// group is killed and the status reads "timeout".
//
//   run_pinned REPORT TIMEOUT PROGRAM [ARGUMENT...]
#include "monotonic_clock.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

volatile sig_atomic_t timedOut = 0;
pid_t child = 0;

void expire(int) {
    timedOut = 1;
    kill(-child, SIGKILL);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: run_pinned REPORT TIMEOUT PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    double start = monotonicSeconds();
    child = fork();
    if (child == 0) {
        setpgid(0, 0); // the whole group goes on a timeout
        execvp(argv[3], argv + 3);
        std::fprintf(stderr, "run_pinned: %s: cannot run\n", argv[3]);
        _exit(127);
    }
    if (child < 0) {
        std::perror("run_pinned: fork");
        return 2;
    }
    setpgid(child, child);
    std::signal(SIGALRM, expire);
    alarm(static_cast<unsigned>(std::atoi(argv[2])));
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    double wall = monotonicSeconds() - start;
    alarm(0);
    if (timedOut) {
        std::fprintf(report, "%.9f %ld timeout\n", wall, usage.ru_maxrss);
    } else if (WIFSIGNALED(status)) {
        std::fprintf(report, "%.9f %ld signal-%d\n", wall, usage.ru_maxrss, WTERMSIG(status));
    } else {
        std::fprintf(report, "%.9f %ld %d\n", wall, usage.ru_maxrss, WEXITSTATUS(status));
    }
    return std::fclose(report) == 0 ? 0 : 2;
}
