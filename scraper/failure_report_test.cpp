/*
 * Raises errors and signals on purpose and compares the report text, whole for errors and as a
 * pattern for signals. The helper procedures put named frames on the trace with TRACE_PROC,
 * raisedBy() catches what they raise, and unhandledErrorReport() turns the error into text.
 */
#include "base/frame.h"
#include "scraper/failure_report.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

base::Error raisedBy(void (*f)()) {
    try {
        f();
    } catch (const base::Error& e) {
        return e;
    }
    // Reached only when f raises nothing; the empty error then fails the caller's comparison.
    return base::Error("", "");
}

void raising() {
    TRACE_PROC("raising");
    base::raise("ValueError", "");
}

void outer() {
    TRACE_PROC("outerProcedureName");
    raising();
}

void reraising() {
    TRACE_PROC("reraising");
    try {
        raising();
    } catch (base::Error& e) {
        base::reraise(e);
    }
}

TEST(UnhandledErrorReport, EntriesThenErrorLine) {
    std::string report = scraper::unhandledErrorReport(raisedBy(outer));
    // The 21 counts this file's lines down to the base::raise call, so moving that call changes
    // it. The empty message leaves two spaces before [ValueError].
    EXPECT_EQ(report, "failure_report_test.cpp  outerProcedureName\n"
                      "failure_report_test.cpp(21) raising\n"
                      "Error: unhandled exception:  [ValueError]\n");
}

TEST(UnhandledErrorReport, ReraiseSectionIsMarked) {
    std::string report = scraper::unhandledErrorReport(raisedBy(reraising));
    EXPECT_EQ(report, "failure_report_test.cpp  reraising\n"
                      "failure_report_test.cpp(21) raising\n"
                      "[[reraised from:\n"
                      "failure_report_test.cpp  reraising\n"
                      "]]\n"
                      "Error: unhandled exception:  [ValueError]\n");
}

TEST(UnhandledErrorReport, EmptyTraceUsesTheLiveTrace) {
    base::Error error("EOFError", "EOF reached");
    EXPECT_EQ(scraper::unhandledErrorReport(error),
              "No stack traceback available\nError: unhandled exception: EOF reached [EOFError]\n");
    // Only from here is a frame live, so the same error now gets a traceback.
    TRACE_PROC("live");
    EXPECT_EQ(scraper::unhandledErrorReport(error),
              "Traceback (most recent call last)\n"
              "failure_report_test.cpp  live\n"
              "Error: unhandled exception: EOF reached [EOFError]\n");
}

TEST(SignalReportDeathTest, EndsByTheSignalAfterTheReport) {
    // The handler is registered inside the statement, which runs in a child process, so the test
    // process keeps its own signal handling.
    EXPECT_EXIT(
        {
            scraper::registerSignalHandler();
            TRACE_PROC("waiting");
            std::raise(SIGINT);
        },
        testing::KilledBySignal(SIGINT),
        "Traceback \\(most recent call last\\)\n.*waiting\nSIGINT: Interrupted by Ctrl-C\\.\n");
    EXPECT_EXIT(
        {
            scraper::registerSignalHandler();
            std::raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV),
        "No stack traceback available\nSIGSEGV: Illegal storage access\\. \\(Attempt to read "
        "from nil\\?\\)\n");
}

} // namespace
