// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/net/time_limit.h"

#include "scraper/base/error.h"
#include "scraper/base/frame.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

namespace scraper::fetch {
// Turns millisecond limits into steady-clock deadlines and polls a descriptor against them. A wait
// starts with waitFromNow(), whose WaitEnd goes to awaitReadyOrRaise(); that polls through
// awaitReady() and, on expiry, raises the error for the limit the WaitEnd names. The request
// deadline is fixed once, in the constructor, so successive waits draw on the same one.
Deadline deadlineAfter(int limitMs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
}

TimeLimit::TimeLimit(int perWaitMs, int requestMs)
    : perWaitMs_(std::max(perWaitMs, noTimeLimit)), requestMs_(std::max(requestMs, noTimeLimit)) {
    // Zero is a real limit, whose deadline has passed by the first check.
    if (requestMs_ >= 0)
        requestDeadline_ = deadlineAfter(requestMs_);
}

WaitEnd TimeLimit::waitFromNow() const {
    if (perWaitMs_ >= 0) {
        Deadline own = deadlineAfter(perWaitMs_);
        // With limits of 5000 and 8000 ms and 6000 ms gone, the request's deadline is nearer and
        // is returned with limitMs 8000; a tie also goes to the request.
        if (requestMs_ < 0 || own < requestDeadline_)
            return {.deadline = own, .limitMs = perWaitMs_, .wholeRequest = false};
    }
    return {.deadline = requestDeadline_, .limitMs = requestMs_, .wholeRequest = true};
}

void TimeLimit::checkRequest() const {
    if (requestMs_ >= 0 && std::chrono::steady_clock::now() >= requestDeadline_) {
        TRACE_PROC("checkRequest");
        TRACE_LINE();
        raiseTimeout(requestMs_, waitFor::wholeRequest);
    }
}

bool awaitReady(int descriptor, short events, Deadline deadline) {
    TRACE_PROC("awaitReady");
    while (true) {
        // Rounded up, so that 0.4 ms left polls for 1 ms instead of counting as expired.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        // A passed deadline becomes 0, since poll takes a negative timeout as endless.
        int wait =
            static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
        pollfd entry{.fd = descriptor, .events = events, .revents = 0};
        int ready = ::poll(&entry, 1, wait);
        if (ready > 0)
            return true;
        // Only an empty poll with no time left is expiry, so a ready descriptor counts even after
        // the deadline.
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

void raiseTimeout(const WaitEnd& end, std::string_view what) {
    raiseTimeout(end.limitMs, end.wholeRequest ? waitFor::wholeRequest : what);
}

void awaitReadyOrRaise(int descriptor, short events, const WaitEnd& end, std::string_view what) {
    TRACE_PROC("awaitReadyOrRaise");
    TRACE_LINE();
    if (!awaitReady(descriptor, events, end.deadline))
        raiseTimeout(end, what);
}

} // namespace scraper::fetch
