// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/checks.h"

#include "scraper/base/error.h"
#include "scraper/base/frame.h"

#include <string>

namespace scraper::base {
namespace {

// Every failed check is raised from this procedure's frame, so it ends the trace.
[[noreturn]] void raiseDefect(std::string_view kind, std::string message) {
    TRACE_PROC("raiseDefect");
    TRACE_LINE();
    raise(kind, std::move(message));
}

} // namespace

void raiseIndexDefect(std::int64_t index, std::int64_t size) {
    if (size <= 0)
        raiseDefect("IndexDefect", "index out of bounds, the container is empty");
    raiseDefect("IndexDefect",
                "index " + std::to_string(index) + " not in 0 .. " + std::to_string(size - 1));
}

void raiseOverflowDefect() {
    raiseDefect("OverflowDefect", "over- or underflow");
}

void raiseRangeDefect(std::int64_t value, std::int64_t lowest, std::int64_t highest) {
    raiseDefect("RangeDefect", "value out of range: " + std::to_string(value) + " notin " +
                                   std::to_string(lowest) + " .. " + std::to_string(highest));
}

void raiseFieldDefect(std::string_view field, std::string_view type, std::string_view discriminator,
                      std::string_view value) {
    std::string message = "field '";
    message += field;
    message += "' is not accessible for type '";
    message += type;
    message += "' using '";
    message += discriminator;
    message += " = ";
    message += value;
    message += "'";
    raiseDefect("FieldDefect", std::move(message));
}

void raiseAssertionDefect(std::string_view condition, std::string_view message,
                          std::source_location where) {
    std::string text(sourceFileName(where.file_name()));
    text += "(" + std::to_string(where.line()) + ", " + std::to_string(where.column()) + ") `";
    text += condition;
    text += "` ";
    text += message;
    raiseDefect("AssertionDefect", std::move(text));
}

} // namespace scraper::base
