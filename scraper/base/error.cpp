// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/error.h"

#include "scraper/base/frame.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace scraper::base {
namespace {

// The frame chain, oldest first, as trace entries.
void appendChain(std::vector<TraceEntry>& trace) {
    std::size_t first = trace.size();
    for (const Frame* f = currentFrame(); f != nullptr; f = f->caller)
        trace.push_back({f->procedure, f->line, f->file});
    std::reverse(trace.begin() + static_cast<std::ptrdiff_t>(first), trace.end());
}

} // namespace

Error::Error(std::string kind, std::string message)
    : kind_(std::move(kind)), message_(std::move(message)) {}

Error::Error(std::string kind, std::string message, std::vector<TraceEntry> trace)
    : kind_(std::move(kind)), message_(std::move(message)), trace_(std::move(trace)) {}

void Error::recordRaise() {
    if (trace_.empty()) {
        appendChain(trace_);
        return;
    }
    if (currentFrame() == nullptr)
        return;
    trace_.push_back({"", TraceEntry::reraiseBegin, ""});
    appendChain(trace_);
    trace_.push_back({"", TraceEntry::reraiseEnd, ""});
}

void raise(std::string_view kind, std::string message, std::source_location where) {
    // The raising procedure's frame shows the line of the raise, when it is that procedure's.
    if (Frame* f = currentFrame(); f != nullptr && sourceFileName(where.file_name()) == f->file)
        f->line = static_cast<int>(where.line());
    Error error{std::string(kind), std::move(message)};
    error.recordRaise();
    throw error;
}

void reraise(Error& error) {
    error.recordRaise();
    throw;
}

std::string osErrorMessage(int errorNumber, std::string_view additionalInfo) {
    std::string message;
    if (errorNumber != 0)
        message = std::strerror(errorNumber);
    if (!additionalInfo.empty()) {
        if (!message.empty() && message.back() != '\n')
            message += '\n';
        message += "Additional info: ";
        message += additionalInfo;
    }
    if (message.empty())
        message = "unknown OS error";
    return message;
}

void raiseOSError(int errorNumber, std::string_view additionalInfo, std::source_location where) {
    raise("OSError", osErrorMessage(errorNumber, additionalInfo), where);
}

} // namespace scraper::base
