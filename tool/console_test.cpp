#include "scraper/base/error.h"
#include "tool/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace std::string_literals;

namespace {

// Runs readLine over an in-memory stream holding exactly `input`.
std::string readFrom(const std::string& input) {
    std::string copy = input;
    std::FILE* stream = fmemopen(copy.data(), copy.size(), "r");
    if (stream == nullptr)
        ADD_FAILURE() << "fmemopen failed";
    std::string line = scraper::tool::readLine(stream);
    std::fclose(stream);
    return line;
}

struct LineCase {
    const char* name;
    std::string input;
    std::string expected;
};

class ReadLine : public testing::TestWithParam<LineCase> {};

TEST_P(ReadLine, ReturnsTheFirstLine) {
    EXPECT_EQ(readFrom(GetParam().input), GetParam().expected);
}

std::string bytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLine,
    testing::Values(LineCase{"LineFeed", "http://x/\n", "http://x/"},
                    LineCase{"CarriageReturnLineFeed", "http://x/\r\n", "http://x/"},
                    LineCase{"OnlyOneCarriageReturnDropped", "a\r\r\n", "a\r"},
                    LineCase{"LoneCarriageReturnStays", "a\rb\n", "a\rb"},
                    LineCase{"NoLineFeedAtEnd", "abc", "abc"},
                    LineCase{"CarriageReturnAtEndOfInputStays", "abc\r", "abc\r"},
                    LineCase{"EmptyLine", "\n", ""},
                    LineCase{"SecondLineIgnored", "one\ntwo\n", "one"},
                    LineCase{"ZeroBytes", "a\0b\0\n"s, "a\0b\0"s},
                    LineCase{"ZeroByteBeforeEnd", "ab\0"s, "ab\0"s},
                    LineCase{"ZeroByteBeforeLineFeed", "ab\0\n"s, "ab\0"s},
                    LineCase{"FirstStepMinusOne", bytes(78) + "\n", bytes(78)},
                    LineCase{"FirstStepFull", bytes(79) + "\n", bytes(79)},
                    LineCase{"FirstStepOver", bytes(80) + "\n", bytes(80)},
                    LineCase{"SecondStepBoundary", bytes(206) + "\n", bytes(206)},
                    LineCase{"SecondStepBoundaryNoLineFeed", bytes(206), bytes(206)},
                    LineCase{"TenThousandBytes", bytes(10000) + "\nrest", bytes(10000)},
                    LineCase{"TenThousandBytesCrLf", bytes(10000) + "\r\n", bytes(10000)}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(ReadLineErrors, EndOfInputBeforeAnyByte) {
    try {
        readFrom("");
        FAIL() << "no error";
    } catch (const scraper::base::Error& e) {
        EXPECT_EQ(e.kind(), "EOFError");
        EXPECT_EQ(e.message(), "EOF reached");
        ASSERT_FALSE(e.trace().empty());
        EXPECT_EQ(e.trace().back().procedure, "readLine");
    }
}

TEST(ReadLineErrors, ReadErrorNamesErrno) {
    std::FILE* stream = std::fopen("/dev/null", "w");
    ASSERT_NE(stream, nullptr);
    try {
        scraper::tool::readLine(stream);
        FAIL() << "no error";
    } catch (const scraper::base::Error& e) {
        EXPECT_EQ(e.kind(), "IOError");
        EXPECT_EQ(e.message(), "errno: 9 `Bad file descriptor`");
        EXPECT_FALSE(std::ferror(stream));
    }
    std::fclose(stream);
}

} // namespace
