// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/checks.h"

#include "scraper/base/error.h"
#include "scraper/base/frame.h"

#include <initializer_list>
#include <string>

namespace scraper::base {
namespace {

// Every failed check is raised from this procedure's frame, so it ends the trace.
[[noreturn]] void raiseDefect(ErrorMessage message,
                              std::initializer_list<std::string_view> parts = {}) {
    // The frame has to exist before raise is called, because raise copies the chain of frames into
    // the error's trace.
    TRACE_PROC("raiseDefect");
    TRACE_LINE();
    // No position is passed, so raise takes this line as the raising one; the position of a failed
    // assertion travels in parts instead.
    raise(message, parts);
}

// The assertion's message: its position, then the entry with the condition.
[[noreturn]] void raiseAssertion(ErrorMessage entry, std::string_view condition,
                                 std::string_view message, const std::source_location& where) {
    // Held in locals because the parts are views, which must stay valid until the message is
    // formatted.
    std::string line = std::to_string(where.line());
    std::string column = std::to_string(where.column());
    // Always five parts, in the order of the holes. An entry with fewer holes drops the rest,
    // which lets it spell out the condition or the message itself.
    raiseDefect(entry, {sourceFileName(where.file_name()), line, column, condition, message});
}

} // namespace

void raiseIndexDefect(std::int64_t index, std::int64_t size) {
    // Without this case a size of 0 would print the range "0 .. -1".
    if (size <= 0)
        raiseDefect(ErrorMessage::indexInEmpty);
    // The last valid index is printed, not the size: index 5 with size 5 gives "index 5 not in 0
    // .. 4".
    raiseDefect(ErrorMessage::indexNotIn, {std::to_string(index), std::to_string(size - 1)});
}

void raiseOverflowDefect() {
    raiseDefect(ErrorMessage::overflow);
}

void raiseRangeDefect(std::int64_t value, std::int64_t lowest, std::int64_t highest) {
    raiseDefect(ErrorMessage::valueOutOfRange,
                {std::to_string(value), std::to_string(lowest), std::to_string(highest)});
}

void raiseFieldDefect(std::string_view field, std::string_view type, std::string_view discriminator,
                      std::string_view value) {
    raiseDefect(ErrorMessage::fieldNotAccessible, {field, type, discriminator, value});
}

void raiseAssertionDefect(std::string_view condition, std::string_view message,
                          std::source_location where) {
    // Passes on the caller's position, as a default taken here would name this file.
    raiseAssertion(ErrorMessage::assertionFailed, condition, message, where);
}

void raiseAssertionDefect(std::string_view condition, ErrorMessage entry,
                          std::source_location where) {
    // The message part is empty because the entry carries its own words.
    raiseAssertion(entry, condition, {}, where);
}

} // namespace scraper::base
