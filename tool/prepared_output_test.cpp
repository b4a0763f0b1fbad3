// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "tool/console.h"
#include "tool/failure_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using scraper::base::test::PrintTo;

// Lines prepared for standard output and not yet written when a fatal signal comes were printed
// before it: they reach standard output first, then the report follows on standard error. Both
// go to one file here, so that the file shows the order.
struct PreparedCase {
    const char* name;
    int signal;
    const char* message;
};

class SignalReportWithPreparedLinesDeathTest : public testing::TestWithParam<PreparedCase> {};

TEST_P(SignalReportWithPreparedLinesDeathTest, WritesThePreparedLinesFirst) {
    char path[] = "/tmp/signal-report-XXXXXX";
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    close(file);
    const int signal = GetParam().signal;
    EXPECT_EXIT(
        {
            int out = open(path, O_WRONLY | O_TRUNC);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            scraper::tool::registerSignalHandler();
            scraper::tool::echoOrStop({"one"});
            scraper::tool::echoOrStop({"two", " ", "three"});
            if (signal == SIGABRT)
                std::abort();
            std::raise(signal);
        },
        testing::KilledBySignal(signal), "");
    std::ifstream in(path);
    std::stringstream written;
    written << in.rdbuf();
    unlink(path);
    EXPECT_EQ(written.str(),
              std::string("one\ntwo three\nNo stack traceback available\n") + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalReportWithPreparedLinesDeathTest,
    testing::Values(PreparedCase{"Interrupt", SIGINT, "SIGINT: Interrupted by Ctrl-C.\n"},
                    PreparedCase{"Abort", SIGABRT, "SIGABRT: Abnormal termination.\n"},
                    PreparedCase{"Segfault", SIGSEGV,
                                 "SIGSEGV: Illegal storage access. (Attempt to read from "
                                 "nil?)\n"}),
    [](const testing::TestParamInfo<PreparedCase>& info) { return info.param.name; });

} // namespace
