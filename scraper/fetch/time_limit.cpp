// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/time_limit.h"

#include "scraper/base/error.h"
#include "scraper/base/frame.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace scraper::fetch {

// Turns a limit into a fixed moment on the steady clock, which changes to the system time do not
// move, so that repeated polls share one time budget.
Deadline deadlineAfter(int limitMs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
}

bool awaitReady(int descriptor, short events, Deadline deadline) {
    TRACE_PROC("awaitReady");
    while (true) {
        // Rounded up: with 0.4 ms left, poll waits 1 ms instead of spinning on 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        // Never negative, which poll would take as no limit. A deadline already past still gets
        // one poll, so a ready descriptor counts.
        int wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        pollfd entry{.fd = descriptor, .events = events, .revents = 0};
        int ready = ::poll(&entry, 1, wait);
        if (ready > 0)
            return true;
        if (ready == 0 && wait == 0)
            return false;
        // Woken early, by a signal or a coarse clock: wait on for the rest of the time.
        if (ready < 0 && errno != EINTR)
            base::raiseOSError(errno);
    }
}

void raiseTimeout(int limitMs, std::string_view what) {
    TRACE_PROC("raiseTimeout");
    base::raise(base::ErrorMessage::timedOut, {std::to_string(limitMs), what});
}

// limitMs only goes into the message; the deadline alone decides how long to wait.
void awaitReadyOrRaise(int descriptor, short events, int limitMs, Deadline deadline,
                       std::string_view what) {
    TRACE_PROC("awaitReadyOrRaise");
    TRACE_LINE();
    if (!awaitReady(descriptor, events, deadline))
        raiseTimeout(limitMs, what);
}

} // namespace scraper::fetch
