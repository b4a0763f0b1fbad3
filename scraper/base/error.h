// SPDX-License-Identifier: Apache-2.0
// The one error type of the system and the one way to raise it.
#pragma once

#include "scraper/base/export.h"

#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace scraper::base {

// A trace entry copied from a frame. The reserved lines mark a section added by a re-raise.
struct TraceEntry {
    static constexpr int reraiseBegin = -10;
    static constexpr int reraiseEnd = -100;

    std::string procedure;
    int line = 0;
    std::string file;
};

// Kind name, message and trace. Raised only through raise() and reraise(), which record the trace.
class SCRAPER_API Error : public std::exception {
public:
    Error(std::string kind, std::string message);
    // An error whose trace was recorded elsewhere, for a failure that did not come through raise().
    Error(std::string kind, std::string message, std::vector<TraceEntry> trace);

    const std::string& kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const std::vector<TraceEntry>& trace() const noexcept { return trace_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // Records the raise: the whole frame chain when the trace is empty, else a re-raise section.
    void recordRaise();

private:
    std::string kind_;
    std::string message_;
    std::vector<TraceEntry> trace_;
};

// Raises a new error of the given kind. The calling frame's line is set to the raising line first.
[[noreturn]] SCRAPER_API void raise(std::string_view kind, std::string message,
                                    std::source_location where = std::source_location::current());

// Raises a caught error again as the same object: its trace gains a re-raise section.
// Call only inside a catch handler of that error.
[[noreturn]] SCRAPER_API void reraise(Error& error);

// The message of an OSError: the system's text for errorNumber (nothing for 0), then, when
// additionalInfo is not empty, a line break if needed, "Additional info: " and the info;
// "unknown OS error" when that would be empty.
SCRAPER_API std::string osErrorMessage(int errorNumber, std::string_view additionalInfo = {});

// Raises an OSError with osErrorMessage(errorNumber, additionalInfo).
[[noreturn]] SCRAPER_API void
raiseOSError(int errorNumber, std::string_view additionalInfo = {},
             std::source_location where = std::source_location::current());

} // namespace scraper::base
