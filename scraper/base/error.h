// SPDX-License-Identifier: Apache-2.0
// The one error type of the system and the one way to raise it.
//
// A program using the libraries catches by kind, or by the message's entry of the table for
// the failure itself, and never needs to match texts:
//     try { ... } catch (const scraper::base::Error& e) {
//         if (e.kind() == scraper::base::ErrorKind::timeoutError) ...
//         if (e.messageId() == scraper::base::ErrorMessage::sslCertificateCheck) ...
//         if (e.httpStatus() == 404) ...
//     }
#pragma once

#include "scraper/base/error_table.h"
#include "scraper/base/export.h"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace scraper::base {

// A trace entry: a call copied from a frame, or a bound of the section that a re-raise adds
// (whose other fields are empty).
struct TraceEntry {
    enum class Kind : std::uint8_t { call, reraiseBegin, reraiseEnd };

    std::string procedure;
    int line = 0;
    std::string file;
    Kind kind = Kind::call;
};

// Kind, message and trace, and which entry of the table the message is. Raised only through
// raise() and reraise(), which record the trace.
class SCRAPER_API Error : public std::exception {
public:
    // The table's message with its parts filled in (formatMessage), of the entry's kind.
    explicit Error(ErrorMessage message, std::initializer_list<std::string_view> parts = {});
    // The table's message, of the entry's kind, with a text made from the entry elsewhere (an
    // OSError's text joins the system's text and the entry's additional info), the number it
    // was raised for (see systemErrorNumber and httpStatus; 0 for none) and, when not empty, a
    // trace recorded elsewhere, for a failure that did not come through raise().
    Error(ErrorMessage message, std::string text, int number, std::vector<TraceEntry> trace = {});
    // An error with a message of a program's own, which no entry of the table names.
    Error(ErrorKind kind, std::string message);

    ErrorKind kind() const noexcept { return kind_; }
    // The kind as reports print it, such as "OSError".
    std::string_view kindName() const noexcept { return base::kindName(kind_); }
    // The entry of the table the message was made from: what a program branches on to tell
    // failures of one kind apart (a certificate that does not verify, sslCertificateVerifyFailed,
    // from one that does not name the host, sslCertificateCheck). An OSError names the entry of
    // its additional info, or osSystemText (osUnknown without an error number) when it has
    // none. Empty for a message of a program's own.
    std::optional<ErrorMessage> messageId() const noexcept { return messageId_; }
    const std::string& message() const noexcept { return message_; }
    const std::vector<TraceEntry>& trace() const noexcept { return trace_; }
    // "<message> [<kind>]", the way the failure report names the error (the message alone when
    // there was no memory for more).
    const char* what() const noexcept override {
        return what_.empty() ? message_.c_str() : what_.c_str();
    }
    // For an OSError, the system's error number it was raised for; 0 when none was known, and
    // for the other kinds.
    int systemErrorNumber() const noexcept { return kind_ == ErrorKind::osError ? number_ : 0; }
    // For an HttpRequestError, the status code of the response it was raised for, such as 404;
    // 0 for the other kinds.
    int httpStatus() const noexcept { return kind_ == ErrorKind::httpRequestError ? number_ : 0; }

    // Records the raise: the whole frame chain when the trace is empty, else a re-raise section.
    void recordRaise();

private:
    ErrorKind kind_;
    std::optional<ErrorMessage> messageId_;
    int number_ = 0;
    std::string message_;
    std::string what_;
    std::vector<TraceEntry> trace_;
};

// The text of message's table entry with each "{}" replaced by the next of parts. A hole
// without a part stays empty and a part without a hole is left out, so an entry may spell out
// what a caller passes for it (as the assertion of the TLS library's start does its condition).
SCRAPER_API std::string formatMessage(ErrorMessage message,
                                      std::initializer_list<std::string_view> parts = {});

// Raises the table's message, of the entry's kind, with its parts filled in. The calling
// frame's line is set to the raising line first.
[[noreturn]] SCRAPER_API void raise(ErrorMessage message,
                                    std::initializer_list<std::string_view> parts = {},
                                    std::source_location where = std::source_location::current());

// Raises an error made elsewhere, such as one with a message of a program's own.
[[noreturn]] SCRAPER_API void raise(Error error,
                                    std::source_location where = std::source_location::current());

// Raises a caught error again as the same object: its trace gains a re-raise section.
// Call only inside a catch handler of that error.
[[noreturn]] SCRAPER_API void reraise(Error& error);

// The message of an OSError: the system's text for errorNumber (nothing for 0), then, when
// additionalInfo is not empty, a line break if needed, "Additional info: " and the info;
// "unknown OS error" when that would be empty.
SCRAPER_API std::string osErrorMessage(int errorNumber, std::string_view additionalInfo = {});

// Raises an OSError for errorNumber: osErrorMessage without additional info.
[[noreturn]] SCRAPER_API void
raiseOSError(int errorNumber, std::source_location where = std::source_location::current());

// Raises an OSError for errorNumber whose additional info is the table's entry info (one of the
// OSError entries that start with "Additional info: "), with its parts filled in.
[[noreturn]] SCRAPER_API void
raiseOSError(int errorNumber, ErrorMessage info, std::initializer_list<std::string_view> parts = {},
             std::source_location where = std::source_location::current());

} // namespace scraper::base
