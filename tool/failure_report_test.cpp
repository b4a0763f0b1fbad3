// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/frame.h"
#include "tool/failure_report.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using scraper::base::test::PrintTo;

// Compares failure reports with their full text or their last lines. Errors with a trace come from
// small traced procedures, caught and copied here; others are built without being raised, so that
// the report falls back on the live trace. The signal and call-depth reports end the process and
// are therefore checked in a child. If f raises nothing, the error returned here has another kind
// and message, and the comparison fails.
scraper::base::Error raisedBy(void (*f)()) {
    try {
        f();
    } catch (const scraper::base::Error& e) {
        return e;
    }
    return scraper::base::Error(scraper::base::ErrorKind::exception, "nothing raised");
}

// The line of the raise below, as the report shows it.
constexpr int raisingLine = __LINE__ + 4;

void raising() {
    TRACE_PROC("raising");
    scraper::base::raise(scraper::base::Error(scraper::base::ErrorKind::valueError, ""));
}

// The report's entry for raising(), built by appending (GCC 12 at -O3 warns falsely about
// -Wrestrict on operator+ chains of std::string).
std::string raisingEntry() {
    std::string entry = "failure_report_test.cpp(";
    // raisingLine counts four lines down from its own definition to the raise in raising(). Adding
    // or removing a line between the two, even a comment, breaks this entry.
    entry += std::to_string(raisingLine);
    entry += ") raising\n";
    return entry;
}

void outer() {
    TRACE_PROC("outerProcedureName");
    raising();
}

void reraising() {
    TRACE_PROC("reraising");
    try {
        raising();
    } catch (scraper::base::Error& e) {
        scraper::base::reraise(e);
    }
}

TEST(UnhandledErrorReport, EntriesThenErrorLine) {
    // Outer calls come first. Only the entry of the raise shows a line number; the callers have
    // two spaces in its place.
    std::string expected = "failure_report_test.cpp  outerProcedureName\n";
    expected += raisingEntry();
    // The message is empty, so the space after the colon and the one before the bracket meet.
    expected += "Error: unhandled exception:  [ValueError]\n";
    EXPECT_EQ(scraper::tool::unhandledErrorReport(raisedBy(outer)), expected);
}

TEST(UnhandledErrorReport, ReraiseSectionIsMarked) {
    std::string expected = "failure_report_test.cpp  reraising\n";
    expected += raisingEntry();
    // The section holds the calls live at the reraise, which is why reraising appears a second
    // time.
    expected += "[[reraised from:\n"
                "failure_report_test.cpp  reraising\n"
                "]]\n"
                "Error: unhandled exception:  [ValueError]\n";
    EXPECT_EQ(scraper::tool::unhandledErrorReport(raisedBy(reraising)), expected);
}

TEST(UnhandledErrorReport, EmptyTraceUsesTheLiveTrace) {
    scraper::base::Error error(scraper::base::ErrorKind::eofError, "EOF reached");
    EXPECT_EQ(scraper::tool::unhandledErrorReport(error),
              "No stack traceback available\nError: unhandled exception: EOF reached [EOFError]\n");
    // The same error now gives a different report: its own trace is still empty, and the live
    // trace is read when the report is built, not when the error is made.
    TRACE_PROC("live");
    EXPECT_EQ(scraper::tool::unhandledErrorReport(error),
              "Traceback (most recent call last)\n"
              "failure_report_test.cpp  live\n"
              "Error: unhandled exception: EOF reached [EOFError]\n");
}

struct MessageCase {
    const char* name;
    std::string message;
    std::string shown;
};

class MessageLine : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageLine, ShowsControlBytesEscaped) {
    scraper::base::Error error(scraper::base::ErrorKind::protocolError, GetParam().message);
    std::string report = scraper::tool::unhandledErrorReport(error);
    std::string lastLine = "Error: unhandled exception: " + GetParam().shown + " [ProtocolError]\n";
    // Without this check a shorter report would make the subtraction below wrap around.
    ASSERT_GE(report.size(), lastLine.size());
    // Only the end is compared, since this error was never raised and its report starts with the
    // live trace.
    EXPECT_EQ(report.substr(report.size() - lastLine.size()), lastLine);
}

// The length passed with "a\0b" keeps the zero byte from ending the string. A backslash is not
// escaped, so a message holding the four characters \x41 is shown unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageLine,
    testing::Values(MessageCase{"PlainTextAndTabStay", "404 Not\tFound", "404 Not\tFound"},
                    MessageCase{"Escape", "\x1b[31mred", "\\x1B[31mred"},
                    MessageCase{"ZeroByte", std::string("a\0b", 3), "a\\x00b"},
                    MessageCase{"LineBreaks", "a\nb\rc", "a\\x0Ab\\x0Dc"},
                    MessageCase{"LowestAndHighestControlBytes", "\x01\x1f\x7f", "\\x01\\x1F\\x7F"},
                    MessageCase{"PrintableNeighboursStay", " ~", " ~"},
                    MessageCase{"BytesAboveAsciiStay", "\x80\xff\xc3\xa9", "\x80\xff\xc3\xa9"},
                    MessageCase{"BackslashStays", "\\x41", "\\x41"},
                    MessageCase{
                        "OSErrorInfoStaysOnTheLine",
                        "Resource temporarily unavailable\nAdditional info: Could not send",
                        "Resource temporarily unavailable\\x0AAdditional info: Could not send"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// The handler restores the default action and raises the signal again, so the child still dies by
// that signal after its report. The second child has no traced procedure and gets the line without
// a traceback.
TEST(SignalReportDeathTest, EndsByTheSignalAfterTheReport) {
    EXPECT_EXIT(
        {
            scraper::tool::registerSignalHandler();
            TRACE_PROC("waiting");
            std::raise(SIGINT);
        },
        testing::KilledBySignal(SIGINT),
        "Traceback \\(most recent call last\\)\n.*waiting\nSIGINT: Interrupted by Ctrl-C\\.\n");
    EXPECT_EXIT(
        {
            scraper::tool::registerSignalHandler();
            std::raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV),
        "No stack traceback available\nSIGSEGV: Illegal storage access\\. \\(Attempt to read "
        "from nil\\?\\)\n");
}

// Each call adds one traced frame, so 5000 would need 5001 frames, well past the limit of 2000.
void recurse(int n) {
    TRACE_PROC("recurse");
    if (n > 0)
        recurse(n - 1);
}

// The pattern spells out 2000 and 1874, so a build with another limit does not match. The repeated
// group skips the entries after the omission mark.
TEST(CallDepthStopDeathTest, DepthLimitStopsWithTraceAndHint) {
    EXPECT_EXIT(
        {
            scraper::tool::installCallDepthStop();
            recurse(5000);
        },
        testing::ExitedWithCode(1),
        "\\(1874 calls omitted\\) \\.\\.\\.\n(.*\n)*Error: call depth limit reached in a "
        "debug build \\(2000 function calls\\)\\. You can change it with the CMake "
        "setting -DSCRAPER_MAX_CALL_DEPTH=N but really try to avoid deep recursions "
        "instead\\.\n");
}

} // namespace
