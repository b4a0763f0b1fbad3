// SPDX-License-Identifier: Apache-2.0
// The checks that are always on. Each failed check raises its defect from the frame of
// `raiseDefect`, which therefore ends the trace.
#pragma once

#include "scraper/base/error_table.h"
#include "scraper/base/export.h"

#include <cstdint>
#include <source_location>
#include <string_view>

namespace scraper::base {

// IndexDefect "index I not in 0 .. H", or "index out of bounds, the container is empty" when
// size is 0.
[[noreturn]] SCRAPER_API void raiseIndexDefect(std::int64_t index, std::int64_t size);

// OverflowDefect "over- or underflow".
[[noreturn]] SCRAPER_API void raiseOverflowDefect();

// RangeDefect "value out of range: V notin L .. H".
[[noreturn]] SCRAPER_API void raiseRangeDefect(std::int64_t value, std::int64_t lowest,
                                               std::int64_t highest);

// FieldDefect: "field 'F' is not accessible for type 'T' using 'D = " + value + "'".
[[noreturn]] SCRAPER_API void raiseFieldDefect(std::string_view field, std::string_view type,
                                               std::string_view discriminator,
                                               std::string_view value);

// AssertionDefect: "file(line, column) `condition` message", for a check with a message of
// its own.
[[noreturn]] SCRAPER_API void
raiseAssertionDefect(std::string_view condition, std::string_view message,
                     std::source_location where = std::source_location::current());

// AssertionDefect with the table's entry (an AssertionDefect entry), whose holes take the file,
// line, column and condition.
[[noreturn]] SCRAPER_API void
raiseAssertionDefect(std::string_view condition, ErrorMessage entry,
                     std::source_location where = std::source_location::current());

// Checks 0 <= index < size, raising the IndexDefect otherwise.
inline void checkIndex(std::int64_t index, std::int64_t size) {
    if (index < 0 || index >= size) [[unlikely]]
        raiseIndexDefect(index, size);
}

} // namespace scraper::base

// Always-on assertion with the condition's text and a message: a text of the check's own, or
// an AssertionDefect entry of the error table.
#define BASE_ASSERT(cond, message)                                                                 \
    do {                                                                                           \
        if (!(cond)) [[unlikely]]                                                                  \
            ::scraper::base::raiseAssertionDefect(#cond, (message));                               \
    } while (false)
