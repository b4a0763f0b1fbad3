// SPDX-License-Identifier: Apache-2.0
// What the user sees when a run does not end normally: the report of an unhandled error and the
// report of a fatal signal, and the call-depth stop. All go to standard error.
#pragma once

#include "scraper/base/error.h"

#include <csignal>
#include <string>
#include <string_view>

namespace scraper::tool {

// The unhandled-error report: the trace entries (or the live trace when the error has none),
// then "Error: unhandled exception: <message> [<kind>]", where the bytes 0x00 to 0x1F other
// than tab, and 0x7F, of message and kind are written as \xNN (upper-case hex digits).
std::string unhandledErrorReport(const base::Error& error);

// Writes unhandledErrorReport in one write to standard error and flushes it.
void reportUnhandledError(const base::Error& error);

// The signals that end in the signal report.
inline constexpr int reportedSignals[] = {SIGINT, SIGSEGV, SIGABRT, SIGFPE, SIGILL};

// The signal report's last line for one of reportedSignals, with its line feed, such as
// "SIGINT: Interrupted by Ctrl-C.\n".
const char* signalMessage(int signal) noexcept;

// Sends reportedSignals to the signal report and ignores SIGPIPE.
void registerSignalHandler();

// The line of the call-depth stop, where "{}" stands for the limit.
inline constexpr std::string_view callDepthStopLine =
    "Error: call depth limit reached in a debug build ({} function calls). You can change it "
    "with the CMake setting -DSCRAPER_MAX_CALL_DEPTH=N but really try to avoid deep recursions "
    "instead.\n";

// The tool's call-depth handler: writes the live trace, then callDepthStopLine with the limit,
// to standard error, and exits with status 1 at once. Never returns.
[[noreturn]] void callDepthLimitReached() noexcept;

// Makes callDepthLimitReached the handler of the whole process (base::setCallDepthHandler).
void installCallDepthStop();

} // namespace scraper::tool
