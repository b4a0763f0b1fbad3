// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/error.h"

#include "scraper/base/frame.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace scraper::base {
namespace {

// Builds errors, records where they were raised and throws them. A raise first writes its line
// into the current frame, then copies the frame chain into the error's trace, and throws last; the
// line has to come first because the trace takes a copy of it. An error that already has a trace
// gains a marked section instead of a new trace. The OS forms join the system's text and the
// additional info into one message before they raise.
constexpr std::string_view additionalInfoPrefix = "Additional info: ";

// The frame chain, oldest first, as trace entries.
void appendChain(std::vector<TraceEntry>& trace) {
    std::size_t first = trace.size();
    for (const Frame* f = currentFrame(); f != nullptr; f = f->caller)
        trace.push_back({f->procedure, f->line, f->file});
    // The walk runs from the newest call outward. Just the entries added here are turned round, so
    // those of an earlier raise and a reraiseBegin mark keep their places.
    std::reverse(trace.begin() + static_cast<std::ptrdiff_t>(first), trace.end());
}

// Empty when memory ran out: what() then gives the message alone, as the error may be the
// report of that very failure.
std::string whatText(ErrorKind kind, const std::string& message) noexcept {
    try {
        std::string text = message;
        text += " [";
        text += kindName(kind);
        text += "]";
        return text;
    } catch (const std::bad_alloc&) {
        // The function is noexcept, so a bad_alloc that left it would end the program.
        return {};
    }
}

// The raising procedure's frame shows the line of the raise, when it is that procedure's.
void markRaisingLine(const std::source_location& where) {
    if (Frame* f = currentFrame(); f != nullptr && sourceFileName(where.file_name()) == f->file)
        f->line = static_cast<int>(where.line());
}

[[noreturn]] void raiseMarked(Error error) {
    error.recordRaise();
    throw error;
}

} // namespace

Error::Error(ErrorMessage message, std::initializer_list<std::string_view> parts)
    : kind_(entryOf(message).kind), messageId_(message), message_(formatMessage(message, parts)),
      what_(whatText(kind_, message_)) {}

// what_ reads message_, not text, which has been moved from by then; this relies on the class
// declaring kind_ and message_ before what_.
Error::Error(ErrorMessage message, std::string text, int number, std::vector<TraceEntry> trace)
    : kind_(entryOf(message).kind), messageId_(message), number_(number), message_(std::move(text)),
      what_(whatText(kind_, message_)), trace_(std::move(trace)) {}

Error::Error(ErrorKind kind, std::string message)
    : kind_(kind), message_(std::move(message)), what_(whatText(kind_, message_)) {}

void Error::recordRaise() {
    if (trace_.empty()) {
        appendChain(trace_);
        return;
    }
    // Without a frame the section would hold nothing between its two marks.
    if (currentFrame() == nullptr)
        return;
    trace_.push_back({"", 0, "", TraceEntry::Kind::reraiseBegin});
    appendChain(trace_);
    trace_.push_back({"", 0, "", TraceEntry::Kind::reraiseEnd});
}

std::string formatMessage(ErrorMessage message, std::initializer_list<std::string_view> parts) {
    std::string_view text = entryOf(message).text;
    const std::string_view* part = parts.begin();
    std::string out;
    out.reserve(text.size());
    while (true) {
        // The search goes on behind the last hole in the entry's own text, so a "{}" inside a part
        // is copied as it is. For "errno: {} `{}`" the first pass appends "errno: " and the first
        // part.
        std::size_t hole = text.find("{}");
        out += text.substr(0, hole);
        if (hole == std::string_view::npos)
            return out;
        if (part != parts.end())
            out += *part++;
        text.remove_prefix(hole + 2);
    }
}

void raise(ErrorMessage message, std::initializer_list<std::string_view> parts,
           std::source_location where) {
    markRaisingLine(where);
    raiseMarked(Error(message, parts));
}

void raise(Error error, std::source_location where) {
    markRaisingLine(where);
    raiseMarked(std::move(error));
}

void reraise(Error& error) {
    error.recordRaise();
    // Throws the caught object itself, so the section just added stays with it.
    throw;
}

std::string osErrorMessage(int errorNumber, std::string_view additionalInfo) {
    std::string message;
    if (errorNumber != 0)
        message = formatMessage(ErrorMessage::osSystemText, {std::strerror(errorNumber)});
    if (!additionalInfo.empty()) {
        if (!message.empty() && message.back() != '\n')
            message += '\n';
        message += additionalInfoPrefix;
        message += additionalInfo;
    }
    if (message.empty())
        message = formatMessage(ErrorMessage::osUnknown);
    return message;
}

void raiseOSError(int errorNumber, std::source_location where) {
    ErrorMessage entry = errorNumber != 0 ? ErrorMessage::osSystemText : ErrorMessage::osUnknown;
    raise(Error(entry, osErrorMessage(errorNumber), errorNumber), where);
}

void raiseOSError(int errorNumber, ErrorMessage info, std::initializer_list<std::string_view> parts,
                  std::source_location where) {
    std::string text = formatMessage(info, parts);
    std::string_view infoText = text;
    // osErrorMessage puts the prefix in front itself; left here, it would appear twice.
    if (infoText.starts_with(additionalInfoPrefix))
        infoText.remove_prefix(additionalInfoPrefix.size());
    raise(Error(info, osErrorMessage(errorNumber, infoText), errorNumber), where);
}

} // namespace scraper::base
