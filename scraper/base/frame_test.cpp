// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/error.h"
#include "scraper/base/frame.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using scraper::base::test::PrintTo;

// Checks the text of single trace lines, the trace built from the live frame chain, and the upkeep
// of that chain as guards come and go. Helpers render into fixed buffers and return strings;
// traceAtDepth nests real frames so that the trace is taken while they are all alive. The later
// tests recurse past the depth limit and check the error, the handler call and the chain left
// after unwinding. Tests expecting an empty chain rely on every earlier guard having ended.
std::string entryLine(std::string_view file, int line, std::string_view procedure) {
    char buffer[256];
    scraper::base::FixedText out(buffer, sizeof buffer);
    scraper::base::appendEntryLine(out, file, line, procedure);
    return std::string(out.view());
}

// One layout case; name becomes the test's suffix through the generator below, so it must be
// unique within the suite.
struct EntryCase {
    const char* name;
    const char* file;
    int line;
    const char* expected;
};

class EntryLine : public testing::TestWithParam<EntryCase> {};

TEST_P(EntryLine, PadsTheProcedureToColumn25) {
    const EntryCase& c = GetParam();
    EXPECT_EQ(entryLine(c.file, c.line, "proc"), c.expected);
}

// The procedure starts at offset 25: main.c(12) has 10 characters and gets 15 spaces,
// abcdefghijklmnopq(1234) has 23 and gets two. A location too long for the column still gets one
// space, so that it never runs into the procedure.
INSTANTIATE_TEST_SUITE_P(
    Layout, EntryLine,
    testing::Values(
        EntryCase{"TenChars", "main.c", 12, "main.c(12)               proc\n"},
        EntryCase{"LineZeroHasNoParentheses", "main.c", 0, "main.c                   proc\n"},
        EntryCase{"NegativeLineHasNoParentheses", "x", -3, "x                        proc\n"},
        EntryCase{"TwentyFourChars", "abcdefghijklmnopq", 1234, "abcdefghijklmnopq(1234)  proc\n"},
        EntryCase{"ExactlyTwentyFiveGetsOneSpace", "abcdefghijklmnopqr", 1234,
                  "abcdefghijklmnopqr(1234) proc\n"},
        EntryCase{"LongerGetsOneSpace", "a_very_long_source_file_name.cpp", 7,
                  "a_very_long_source_file_name.cpp(7) proc\n"}),
    [](const testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

std::string liveTrace() {
    // Shared by all calls, so the result is copied out before the next call overwrites it.
    static char buffer[1 << 16];
    scraper::base::FixedText out(buffer, sizeof buffer);
    scraper::base::appendLiveTrace(out);
    return std::string(out.view());
}

// Pushes `depth` nested frames named f0, f1, ... and returns the live trace at the bottom.
std::string traceAtDepth(int depth, int index = 0) {
    static std::deque<std::string> names; // stable addresses: frames keep the pointers
    while (static_cast<int>(names.size()) <= index)
        // Appended: g++ 12 at -O3 reports a false -Wrestrict overlap for "f" + std::string.
        names.push_back(std::string("f").append(std::to_string(names.size())));
    scraper::base::FrameGuard frame(names[static_cast<std::size_t>(index)].c_str(), "t.cpp");
    // depth must be at least 1, or this never matches. For depth 2, index 0 pushes f0 and index 1
    // pushes f1, where 1 + 1 == 2 takes the trace with both guards still in scope.
    if (index + 1 == depth)
        return liveTrace();
    return traceAtDepth(depth, index + 1);
}

// Splits at newlines and drops them; text after the last newline is not returned.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        result.push_back(text.substr(start, nl - start));
    return result;
}

TEST(LiveTrace, WithoutFramesSaysSo) {
    EXPECT_EQ(liveTrace(), "No stack traceback available\n");
}

TEST(LiveTrace, ListsFramesOldestFirst) {
    EXPECT_EQ(traceAtDepth(2), "Traceback (most recent call last)\n"
                               "t.cpp                    f0\n"
                               "t.cpp                    f1\n");
}

TEST(LiveTrace, PrintsAll128Frames) {
    std::vector<std::string> out = lines(traceAtDepth(128));
    // The heading and 128 frames.
    ASSERT_EQ(out.size(), 129u);
    EXPECT_EQ(out.back(), "t.cpp                    f127");
}

TEST(LiveTrace, Omits2Of129Frames) {
    std::vector<std::string> out = lines(traceAtDepth(129));
    // The heading, f0 to f30, the note for f31 and f32, then f33 to f128. The heading takes index
    // 0, so f30 is at index 31.
    ASSERT_EQ(out.size(), 1u + 31 + 1 + 96);
    EXPECT_EQ(out[31], "t.cpp                    f30");
    EXPECT_EQ(out[32], "(2 calls omitted) ...");
    EXPECT_EQ(out[33], "t.cpp                    f33");
    EXPECT_EQ(out.back(), "t.cpp                    f128");
}

TEST(FrameGuard, DepthCountsFromZeroAndLinesUpdate) {
    EXPECT_EQ(scraper::base::currentFrame(), nullptr);
    TRACE_PROC("outer");
    EXPECT_EQ(scraper::base::currentFrame()->depth, 0);
    EXPECT_EQ(scraper::base::currentFrame()->line, 0);
    TRACE_LINE();
    // TRACE_LINE records the line it stands on, so this check must stay directly below it.
    EXPECT_EQ(scraper::base::currentFrame()->line, __LINE__ - 1);
    {
        scraper::base::FrameGuard inner("inner", "x.cpp");
        EXPECT_EQ(scraper::base::currentFrame()->depth, 1);
    }
    // The inner guard's end made its caller current again.
    EXPECT_STREQ(scraper::base::currentFrame()->procedure, "outer");
}

void recurse(int n) {
    TRACE_PROC("recurse");
    if (n > 0)
        recurse(n - 1);
}

// Without a handler of its own a program gets an error it can handle, with the frame chain back
// where it was, and the next deep call raises again.
TEST(FrameGuard, DepthLimitRaisesByDefaultAndUnwindsTheChain) {
    TRACE_PROC("caller");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            // 5000 is well past the limit, so the error comes before the recursion ends by itself.
            recurse(5000);
            ADD_FAILURE() << "no error at the depth limit";
        } catch (const scraper::base::Error& e) {
            EXPECT_EQ(e.kind(), scraper::base::ErrorKind::callDepthDefect);
            EXPECT_EQ(e.message(), "call depth limit reached (2000 function calls)");
            // One entry for each depth from 0 to 2000: this test's own frame and 2000 of recurse.
            EXPECT_EQ(e.trace().size(), 2001u);
        }
        EXPECT_STREQ(scraper::base::currentFrame()->procedure, "caller");
        EXPECT_EQ(scraper::base::currentFrame()->caller, nullptr);
    }
}

// A handler sees the frame at the limit current; one that returns still gets the default raise.
TEST(FrameGuard, HandlerRunsAtTheLimitFrame) {
    // Static so that the lambda can set it without a capture; -1 would show that the handler never
    // ran.
    static int depthSeen = -1;
    auto previous = scraper::base::setCallDepthHandler(
        [] { depthSeen = scraper::base::currentFrame()->depth; });
    EXPECT_THROW(recurse(5000), scraper::base::Error);
    EXPECT_EQ(depthSeen, scraper::base::maxCallDepth);
    EXPECT_EQ(scraper::base::currentFrame(), nullptr);
    scraper::base::setCallDepthHandler(previous);
    // The setter returns the handler it replaces, so this second call confirms that the line above
    // put previous back.
    EXPECT_EQ(scraper::base::setCallDepthHandler(nullptr), previous);
}

} // namespace
