// SPDX-License-Identifier: Apache-2.0
// Time limits on the waits of a connection: poll on its descriptor until it is ready or the
// limit has passed. A wait runs under a limit of its own, under the deadline of the whole request
// it belongs to, or under both, and then ends at the nearer of the two. A limit is a count of
// milliseconds; a negative one stands for none. Without any limit nothing here is called at all.
#pragma once

#include "scraper/base/export.h"

#include <chrono>
#include <string_view>

namespace scraper::fetch {

// The limit that stands for none: every call blocks until it completes or fails.
inline constexpr int noTimeLimit = -1;

using Deadline = std::chrono::steady_clock::time_point;

// The moment limitMs (0 or more) from now.
SCRAPER_API Deadline deadlineAfter(int limitMs);

// Where one wait ends, and which limit ends it there.
struct WaitEnd {
    Deadline deadline;
    // The limit that passes at deadline, in milliseconds.
    int limitMs;
    // Whether that is the limit of the whole request rather than the one of each wait.
    bool wholeRequest;
};

// The limits the waits of one connection run under: one for each wait and the deadline of the
// whole request. A value type, cheap to copy; the default has no limit at all.
class SCRAPER_API TimeLimit {
public:
    TimeLimit() = default;

    // perWaitMs for each wait; requestMs for everything from now on, as the whole request it
    // starts. Negative: no such limit.
    explicit TimeLimit(int perWaitMs, int requestMs = noTimeLimit);

    // Whether any limit applies: then descriptors are non-blocking and every wait is bounded.
    bool isSet() const noexcept { return perWaitMs_ >= 0 || requestMs_ >= 0; }

    // The limit on each wait, negative for none.
    int perWaitMs() const noexcept { return perWaitMs_; }

    // The end of a wait that starts now: the per-wait limit from now, or the request's
    // deadline when that comes first (or alone). Only for a set limit.
    WaitEnd waitFromNow() const;

    // Raises the whole-request TimeoutError once its deadline has passed, so that a peer that
    // never makes the client wait still cannot hold it beyond the limit.
    void checkRequest() const;

private:
    int perWaitMs_ = noTimeLimit;
    int requestMs_ = noTimeLimit;
    Deadline requestDeadline_{};
};

// Whether descriptor became ready for events (POLLIN, POLLOUT) before deadline; an error or hang-up
// on it counts as ready, for the next call to report. A signal does not end the wait early.
// Raises OSError when poll fails.
SCRAPER_API bool awaitReady(int descriptor, short events, Deadline deadline);

// The waits that a TimeoutError names after its limit (base::ErrorMessage::timedOut), where the
// error table keeps the message itself.
namespace waitFor {
inline constexpr std::string_view data = "waiting for data";
inline constexpr std::string_view sending = "waiting to send data";
inline constexpr std::string_view tlsHandshake = "waiting for the TLS handshake";
inline constexpr std::string_view wholeRequest = "for the whole request";
inline constexpr std::string_view resolving = "resolving ";      // then the host
inline constexpr std::string_view connecting = "connecting to "; // then host, " port ", port
} // namespace waitFor

// Raises TimeoutError base::ErrorMessage::timedOut for limitMs and what, the wait (waitFor).
[[noreturn]] SCRAPER_API void raiseTimeout(int limitMs, std::string_view what);

// The TimeoutError of end: for the per-wait limit its limit and what; for the whole request's
// its limit and waitFor::wholeRequest.
[[noreturn]] SCRAPER_API void raiseTimeout(const WaitEnd& end, std::string_view what);

// awaitReady, or raiseTimeout(end, what) when the end's deadline passes first.
SCRAPER_API void awaitReadyOrRaise(int descriptor, short events, const WaitEnd& end,
                                   std::string_view what);

} // namespace scraper::fetch
