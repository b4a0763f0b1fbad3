// SPDX-License-Identifier: Apache-2.0
// The line splitter over bytes in memory, each input given whole and one byte at a time.
#include "scraper/fetch/http/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace scraper::fetch {
namespace {

using namespace std::string_literals;

struct LineCase {
    std::string name;
    std::string bytes;
    std::size_t maxLength;
    std::vector<std::string> lines; // the complete lines, an empty one as "\r\n"
    std::string unfinished = {};    // what the line after them holds when the bytes end
};

enum class Delivery { whole, byteByByte };

struct Split {
    std::vector<std::string> lines;
    std::string unfinished;
};

// Every line the bytes complete, given in one piece or one byte at a time, and what is left of
// the line after them.
Split split(const LineCase& c, Delivery delivery) {
    LineSplitter splitter(c.maxLength);
    Split result;
    std::string_view rest = c.bytes;
    while (!rest.empty()) {
        std::string_view piece = delivery == Delivery::whole ? rest : rest.substr(0, 1);
        std::size_t taken = splitter.feed(piece);
        rest.remove_prefix(taken);
        if (splitter.complete()) {
            result.lines.push_back(splitter.takeLine());
            splitter.next();
        } else {
            EXPECT_EQ(taken, piece.size()) << "an unfinished line takes all it is given";
        }
    }
    result.unfinished = splitter.line();
    return result;
}

class LineSplitterTest : public testing::TestWithParam<std::tuple<LineCase, Delivery>> {};

TEST_P(LineSplitterTest, LinesAndWhatIsLeft) {
    const auto& [c, delivery] = GetParam();
    Split got = split(c, delivery);
    EXPECT_EQ(got.lines, c.lines);
    EXPECT_EQ(got.unfinished, c.unfinished);
}

const std::vector<LineCase> lineCases = {
    {"CrLf", "a\r\nbc\r\n", 100, {"a", "bc"}},
    {"LoneLf", "a\nbc\n", 100, {"a", "bc"}},
    {"LoneCrEndsTheLineBeforeAnotherByte", "a\rbc\r\n", 100, {"a", "bc"}},
    {"EmptyLinesComeAsCrLf", "\r\n\n\r\r\n", 100, {"\r\n", "\r\n", "\r\n", "\r\n"}},
    {"CrCrLfIsTwoLineEnds", "a\r\r\nb\n", 100, {"a", "\r\n", "b"}},
    {"ZeroBytesStayInTheLine", "a\0b\r\n\0\n"s, 100, {"a\0b"s, "\0"s}},
    {"LongLineCutAfterOneByteMore", "abcdef\r\n", 3, {"abcd", "ef"}},
    {"LineOfTheMaximumIsWhole", "abc\r\nd\n", 3, {"abc", "d"}},
    {"CrAfterTheMaximumEndsIt", "abcd\r\n", 3, {"abcd", "\r\n"}},
    {"UnfinishedLine", "a\r\nbc", 100, {"a"}, "bc"},
    {"CrAtTheEndAwaitsItsLineFeed", "a\nbc\r", 100, {"a"}, "bc"},
    {"NothingAtAll", "", 100, {}},
};

INSTANTIATE_TEST_SUITE_P(Lines, LineSplitterTest,
                         testing::Combine(testing::ValuesIn(lineCases),
                                          testing::Values(Delivery::whole, Delivery::byteByByte)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name +
                                    (std::get<1>(info.param) == Delivery::whole ? "_Whole"
                                                                                : "_ByteByByte");
                         });

// What an end of the bytes means after each input: a CR awaiting its LF is a cut line end; a
// failed read ends a line that has bytes where it stands; anything else is just the end.
TEST(LineSplitter, EndsMeanWhatTheLineInProgressSays) {
    struct Case {
        std::string bytes;
        StreamEnd end;
        StreamEnd meaning;
        std::string line = {}; // the line a failed read ended
    };
    for (const Case& c : std::vector<Case>{
             {"ab\r", StreamEnd::cutAfterCr, StreamEnd::cutAfterCr},
             {"ab", StreamEnd::cutAfterCr, StreamEnd::orderlyClose},
             {"", StreamEnd::cutAfterCr, StreamEnd::orderlyClose},
             {"ab\r", StreamEnd::failedRead, StreamEnd::failedRead, "ab"},
             {"\r", StreamEnd::failedRead, StreamEnd::failedRead, ""},
             {"ab", StreamEnd::failedRead, StreamEnd::failedRead, "ab"},
             {"", StreamEnd::failedRead, StreamEnd::orderlyClose},
             {"ab\r", StreamEnd::orderlyClose, StreamEnd::orderlyClose},
         }) {
        LineSplitter splitter(100);
        ASSERT_EQ(splitter.feed(c.bytes), c.bytes.size());
        EXPECT_EQ(splitter.finish(c.end), c.meaning) << c.bytes;
        EXPECT_EQ(splitter.complete(), c.meaning == StreamEnd::failedRead) << c.bytes;
        if (splitter.complete()) {
            EXPECT_EQ(splitter.line(), c.line);
        }
    }
}

} // namespace
} // namespace scraper::fetch
