// SPDX-License-Identifier: Apache-2.0
// What the user sees when a run does not end normally: the report of an unhandled error and the
// report of a fatal signal, and the call-depth stop. All go to standard error.
#pragma once

#include "scraper/base/error.h"

#include <string>

namespace scraper::tool {

// The unhandled-error report: the trace entries (or the live trace when the error has none),
// then "Error: unhandled exception: <message> [<kind>]", where the bytes 0x00 to 0x1F other
// than tab, and 0x7F, of message and kind are written as \xNN (upper-case hex digits).
std::string unhandledErrorReport(const base::Error& error);

// Writes unhandledErrorReport in one write to standard error and flushes it.
void reportUnhandledError(const base::Error& error);

// Sends SIGINT, SIGSEGV, SIGABRT, SIGFPE and SIGILL to the signal report and ignores SIGPIPE.
void registerSignalHandler();

// The tool's call-depth handler: writes the live trace, then "Error: call depth limit reached
// in a debug build (2000 function calls). ..." with the hint about the build setting, to
// standard error, and exits with status 1 at once. Never returns.
[[noreturn]] void callDepthLimitReached() noexcept;

// Makes callDepthLimitReached the handler of the whole process (base::setCallDepthHandler).
void installCallDepthStop();

} // namespace scraper::tool
