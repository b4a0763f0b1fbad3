// SPDX-License-Identifier: Apache-2.0
// Time limits on the waits of a connection: poll on its descriptor until it is ready or the
// limit has passed. A limit is a count of milliseconds; a negative one stands for none, and then
// nothing here is called at all.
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

// Whether descriptor became ready for events (POLLIN, POLLOUT) before deadline; an error or hang-up
// on it counts as ready, for the next call to report. A signal does not end the wait early.
// Raises OSError when poll fails.
SCRAPER_API bool awaitReady(int descriptor, short events, Deadline deadline);

// Raises TimeoutError "timed out after " + limitMs + " ms " + what, where what names the wait,
// such as "waiting for data".
[[noreturn]] SCRAPER_API void raiseTimeout(int limitMs, std::string_view what);

// awaitReady, or raiseTimeout(limitMs, what) when the deadline passes first.
SCRAPER_API void awaitReadyOrRaise(int descriptor, short events, int limitMs, Deadline deadline,
                                   std::string_view what);

} // namespace scraper::fetch
