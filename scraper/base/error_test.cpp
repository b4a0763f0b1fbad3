// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/checks.h"
#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "scraper/base/out_of_memory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace {

using scraper::base::test::PrintTo;

using scraper::base::Error;
using scraper::base::ErrorKind;
using scraper::base::TraceEntry;

// Exercises how errors are raised, traced, formatted and classified, mostly by raising one and
// inspecting the Error that arrives. The tests at the top go through small traced functions, whose
// frames sit on the thread's chain when the raise happens, and compare the recorded trace with
// that chain. The two parameterized suites work in another order: their errors are captured by
// caught() while the parameter list is built, stored by value in the case structs, and examined
// later by the test bodies. A case's trace therefore describes the moment of capture, not the
// running test.
[[noreturn]] void failDeep() {
    TRACE_PROC("failDeep");
    scraper::base::raise(Error(scraper::base::ErrorKind::valueError, "bad"));
}

void callFailDeep() {
    TRACE_PROC("callFailDeep");
    // The frame's line starts at 0, so it is stored here, before the call, to give this function's
    // trace entry a positive line.
    TRACE_LINE();
    failDeep();
}

TEST(Raise, RecordsTheWholeChainOldestFirst) {
    try {
        callFailDeep();
        // Reached only when the call returned normally; without it a missing error would let the
        // test pass unchecked.
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::valueError);
        EXPECT_EQ(e.message(), "bad");
        // Fatal on purpose: the indexing below would read past the end of a shorter trace.
        ASSERT_EQ(e.trace().size(), 2u);
        EXPECT_EQ(e.trace()[0].procedure, "callFailDeep");
        // TRACE_PROC passes __FILE_NAME__, so the entry holds the bare file name without its
        // directories.
        EXPECT_EQ(e.trace()[0].file, "error_test.cpp");
        EXPECT_GT(e.trace()[0].line, 0);
        EXPECT_EQ(e.trace()[1].procedure, "failDeep");
        // failDeep has no TRACE_LINE, so its guard leaves the line at 0; the positive number
        // expected here has to be filled in by the raise.
        EXPECT_GT(e.trace()[1].line, 0);
    }
}

// The guard is declared outside the try block, so this frame is still active in the handler, while
// unwinding has already popped those of callFailDeep and failDeep. The reraise therefore finds one
// live frame. The error is caught by non-const reference so that its trace can be extended.
void catchAndReraise() {
    TRACE_PROC("catchAndReraise");
    try {
        callFailDeep();
    } catch (Error& e) {
        scraper::base::reraise(e);
    }
}

TEST(Raise, ReraiseAppendsAMarkedSection) {
    try {
        catchAndReraise();
        FAIL();
    } catch (const Error& e) {
        const auto& t = e.trace();
        // Three frames from the first raise (catchAndReraise, callFailDeep, failDeep), one begin
        // marker, the one frame still active at the reraise, and one end marker: six entries, the
        // new ones at indexes 3 to 5.
        ASSERT_EQ(t.size(), 3u + 1u + 1u + 1u);
        EXPECT_EQ(t[0].procedure, "catchAndReraise");
        EXPECT_EQ(t[2].procedure, "failDeep");
        EXPECT_EQ(t[3].kind, TraceEntry::Kind::reraiseBegin);
        EXPECT_EQ(t[4].procedure, "catchAndReraise");
        EXPECT_EQ(t[5].kind, TraceEntry::Kind::reraiseEnd);
    }
}

TEST(Raise, WithoutFramesTheTraceStaysEmpty) {
    try {
        // No TRACE_PROC is active here, so the thread's frame chain is empty, and raising by table
        // entry must not add a frame of its own.
        scraper::base::raise(scraper::base::ErrorMessage::eofReached);
    } catch (const Error& e) {
        EXPECT_TRUE(e.trace().empty());
    }
}

TEST(OsErrorMessage, Forms) {
    EXPECT_EQ(scraper::base::osErrorMessage(ECONNREFUSED), "Connection refused");
    // Number 0 stands for no known system error: alone it gives a fallback text, and with
    // additional info that fallback is dropped and the info stands by itself. A real number puts
    // the system's text first, then a line feed and the info.
    EXPECT_EQ(scraper::base::osErrorMessage(0), "unknown OS error");
    EXPECT_EQ(scraper::base::osErrorMessage(0, "Could not send all data."),
              "Additional info: Could not send all data.");
    EXPECT_EQ(scraper::base::osErrorMessage(EPIPE, "x"), "Broken pipe\nAdditional info: x");
}

TEST(ErrorKinds, CatchByKindWithTheSystemErrorNumber) {
    try {
        scraper::base::raiseOSError(EAGAIN, scraper::base::ErrorMessage::osCouldNotSendAll);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), scraper::base::ErrorKind::osError);
        EXPECT_EQ(e.systemErrorNumber(), EAGAIN);
        EXPECT_EQ(e.message(),
                  "Resource temporarily unavailable\nAdditional info: Could not send all data.");
        // what() is the message followed by the kind's name in brackets; message() carries no such
        // suffix.
        EXPECT_STREQ(e.what(), "Resource temporarily unavailable\nAdditional info: Could not send "
                               "all data. [OSError]");
    }
    try {
        scraper::base::raiseOSError(ECONNREFUSED);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.systemErrorNumber(), ECONNREFUSED);
        EXPECT_STREQ(e.what(), "Connection refused [OSError]");
    }
    try {
        // The arguments fill the text in order: "5" is the wanted length and "2" the received one.
        scraper::base::raise(scraper::base::ErrorMessage::bodyLengthMismatch, {"5", "2"});
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), scraper::base::ErrorKind::protocolError);
        EXPECT_FALSE(scraper::base::isDefect(e.kind()));
        EXPECT_EQ(e.systemErrorNumber(), 0);
        EXPECT_STREQ(e.what(), "Received length doesn't match expected length. Wanted 5 got: 2 "
                               "[ProtocolError]");
    }
}

TEST(ErrorKinds, FormatFillsTheHolesInOrder) {
    using scraper::base::ErrorMessage;
    using scraper::base::formatMessage;
    EXPECT_EQ(formatMessage(ErrorMessage::valueOutOfRange, {"600", "0", "599"}),
              "value out of range: 600 notin 0 .. 599");
    // Holes without an argument become empty text, which leaves two spaces after "notin"; the next
    // check shows that surplus arguments are ignored.
    EXPECT_EQ(formatMessage(ErrorMessage::valueOutOfRange, {"600"}),
              "value out of range: 600 notin  .. ");
    EXPECT_EQ(formatMessage(ErrorMessage::tooManyHeaders, {"left out"}), "too many headers");
    // The argument is four bytes, including a null and a literal "{}". Both must survive: the null
    // must not end the text, and braces inside an argument are not holes. The explicit lengths
    // keep string_view from stopping at the null; 20 bytes of prefix plus 4 give 24.
    EXPECT_EQ(formatMessage(ErrorMessage::invalidChunkSize, {std::string_view("a\0{}", 4)}),
              std::string_view("Invalid chunk size: a\0{}", 24));
}

TEST(ErrorKinds, TableNamesAndForms) {
    std::set<std::string_view> names;
    for (const auto& entry : scraper::base::errorKindNames) {
        // insert reports false in second for a name already in the set, so a duplicate fails here.
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        // Reports name failed checks "...Defect" and the failures of a run "...Error".
        if (entry.kind != scraper::base::ErrorKind::exception) {
            EXPECT_TRUE(
                entry.name.ends_with(scraper::base::isDefect(entry.kind) ? "Defect" : "Error"))
                << entry.name;
        }
    }
    // raiseOSError puts an entry's text after the system's text: the entries with additional
    // info say so, as the message shows it.
    for (const auto& entry : scraper::base::errorMessages) {
        // The two skipped entries are complete messages in themselves, used when no additional
        // info is given, so they carry no prefix.
        if (entry.kind != scraper::base::ErrorKind::osError ||
            entry.message == scraper::base::ErrorMessage::osSystemText ||
            entry.message == scraper::base::ErrorMessage::osUnknown)
            continue;
        EXPECT_TRUE(entry.text.starts_with("Additional info: ")) << entry.text;
    }
}

// Returns a copy, so the error outlives the handler. If f returns normally, the result has kind
// exception, which no case expects, so the case fails on its kind. Exceptions of other types pass
// through.
template <typename F> Error caught(F f) {
    try {
        f();
    } catch (const Error& e) {
        return e;
    }
    return Error(scraper::base::ErrorKind::exception, "nothing raised");
}

struct DefectCase {
    const char* name;
    Error error;
    scraper::base::ErrorKind kind;
    const char* message;
};

class Defects : public testing::TestWithParam<DefectCase> {};

TEST_P(Defects, KindAndMessage) {
    const DefectCase& c = GetParam();
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_TRUE(scraper::base::isDefect(c.error.kind()));
    EXPECT_EQ(c.error.message(), c.message);
    // Fatal because back() on an empty trace is undefined. The capturing lambdas push no frame, so
    // the newest entry has to come from the raising code itself.
    ASSERT_FALSE(c.error.trace().empty());
    EXPECT_EQ(c.error.trace().back().procedure, "raiseDefect");
}

// Index 2 in a container of size 2 is just past the end, so the valid range reads 0 .. 1. Size 0
// has no valid range to print and gets its own message.
INSTANTIATE_TEST_SUITE_P(
    AlwaysOnChecks, Defects,
    testing::Values(
        DefectCase{"Index", caught([] { scraper::base::checkIndex(2, 2); }), ErrorKind::indexDefect,
                   "index 2 not in 0 .. 1"},
        DefectCase{"IndexEmpty", caught([] { scraper::base::checkIndex(0, 0); }),
                   ErrorKind::indexDefect, "index out of bounds, the container is empty"},
        DefectCase{"Overflow", caught([] { scraper::base::raiseOverflowDefect(); }),
                   ErrorKind::overflowDefect, "over- or underflow"},
        DefectCase{"RangeValues", caught([] { scraper::base::raiseRangeDefect(300, 0, 255); }),
                   ErrorKind::rangeDefect, "value out of range: 300 notin 0 .. 255"},
        DefectCase{"Field", caught([] {
                       scraper::base::raiseFieldDefect("fTag", "XmlNodeObj", "k", "xnText");
                   }),
                   ErrorKind::fieldDefect,
                   "field 'fTag' is not accessible for type 'XmlNodeObj' using 'k = xnText'"}),
    [](const testing::TestParamInfo<DefectCase>& info) { return info.param.name; });

// The parameterized suite is registered as AlwaysOnChecks/Defects, so a plain test can use the
// name Defects without a clash. The pattern leaves line and column open, since they move with
// edits, but must match the whole message, including the condition as written in the source.
TEST(Defects, AssertionNamesPositionConditionAndMessage) {
    Error e = caught([] { BASE_ASSERT(1 + 1 == 3, "Got two"); });
    EXPECT_EQ(e.kind(), scraper::base::ErrorKind::assertionDefect);
    EXPECT_TRUE(scraper::base::isDefect(e.kind()));
    EXPECT_THAT(e.message(), testing::MatchesRegex(
                                 R"(error_test\.cpp\([0-9]+, [0-9]+\) `1 \+ 1 == 3` Got two)"));
}

// What a program branches on besides the kind: the entry of the table that the message came
// from, whatever composed it, and the number the error was raised for.
struct EntryCase {
    const char* name;
    Error error;
    // Empty when the error was built from a kind and free text instead of a table entry.
    std::optional<scraper::base::ErrorMessage> entry;
    scraper::base::ErrorKind kind;
    int systemErrorNumber = 0;
    int httpStatus = 0;
};

class ErrorEntries : public testing::TestWithParam<EntryCase> {};

TEST_P(ErrorEntries, NameTheTableEntryAndTheNumber) {
    const EntryCase& c = GetParam();
    EXPECT_EQ(c.error.messageId(), c.entry);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.systemErrorNumber(), c.systemErrorNumber);
    EXPECT_EQ(c.error.httpStatus(), c.httpStatus);
    if (c.entry) {
        // The kind listed in the table must agree with the kind raised, also for an entry passed
        // through BASE_ASSERT, which is expected to be an assertionDefect.
        EXPECT_EQ(scraper::base::entryOf(*c.entry).kind, c.kind);
    }
}

using scraper::base::ErrorKind;
using scraper::base::ErrorMessage;

// Numbers left out of a case default to 0, so those cases also check that neither accessor reports
// one. The name becomes part of the test's name and must be unique, using only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Raises, ErrorEntries,
    testing::Values(
        EntryCase{"TableMessage", caught([] {
                      scraper::base::raise(ErrorMessage::bodyLengthMismatch, {"5", "2"});
                  }),
                  ErrorMessage::bodyLengthMismatch, ErrorKind::protocolError},
        EntryCase{"IndexCheck", caught([] { scraper::base::checkIndex(2, 2); }),
                  ErrorMessage::indexNotIn, ErrorKind::indexDefect},
        EntryCase{"IndexCheckOnEmpty", caught([] { scraper::base::checkIndex(0, 0); }),
                  ErrorMessage::indexInEmpty, ErrorKind::indexDefect},
        EntryCase{"AssertionWithEntry",
                  caught([] { BASE_ASSERT(1 + 1 == 3, ErrorMessage::urlWithLineBreak); }),
                  ErrorMessage::urlWithLineBreak, ErrorKind::assertionDefect},
        EntryCase{"AssertionWithText", caught([] { BASE_ASSERT(1 + 1 == 3, "Got two"); }),
                  ErrorMessage::assertionFailed, ErrorKind::assertionDefect},
        EntryCase{"SystemError", caught([] { scraper::base::raiseOSError(ECONNREFUSED); }),
                  ErrorMessage::osSystemText, ErrorKind::osError, ECONNREFUSED},
        EntryCase{"UnknownSystemError", caught([] { scraper::base::raiseOSError(0); }),
                  ErrorMessage::osUnknown, ErrorKind::osError},
        EntryCase{"SystemErrorWithInfo", caught([] {
                      // With additional info, messageId() names the info's entry, not
                      // osSystemText, although the system's text comes first in the message.
                      scraper::base::raiseOSError(EAGAIN, ErrorMessage::osCouldNotSendAll);
                  }),
                  ErrorMessage::osCouldNotSendAll, ErrorKind::osError, EAGAIN},
        EntryCase{"InfoWithoutSystemError",
                  caught([] { scraper::base::raiseOSError(0, ErrorMessage::osResolver, {"x"}); }),
                  ErrorMessage::osResolver, ErrorKind::osError},
        EntryCase{"HttpStatus", caught([] {
                      // The status is given as a number beside the text; the case expects 503 from
                      // httpStatus() and 0 from systemErrorNumber().
                      scraper::base::raise(
                          Error(ErrorMessage::httpStatus, "503 Service Unavailable", 503));
                  }),
                  ErrorMessage::httpStatus, ErrorKind::httpRequestError, 0, 503},
        // The number means what the kind says: an OSError's is no status, and no other kind's
        // is a system error number.
        EntryCase{"NumberOfAnotherKind", Error(ErrorMessage::noLocation, "x", 404),
                  ErrorMessage::noLocation, ErrorKind::protocolError},
        EntryCase{"OutOfMemory", scraper::base::outOfMemoryError(std::bad_alloc()),
                  ErrorMessage::outOfMemory, ErrorKind::outOfMemDefect},
        EntryCase{"OwnMessage",
                  caught([] { scraper::base::raise(Error(ErrorKind::valueError, "bad")); }),
                  std::nullopt, ErrorKind::valueError}),
    [](const testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

} // namespace
