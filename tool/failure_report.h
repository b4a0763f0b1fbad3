// What the user sees when a run does not end normally: the report of an unhandled error and the
// report of a fatal signal. Both go to standard error.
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

} // namespace scraper::tool
