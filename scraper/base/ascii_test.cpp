// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/ascii.h"
#include "scraper/base/case_name_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// The bytes next to the letters, 0x20 apart like the two cases of a letter, and the bytes from
// 128 up must keep their case.
using scraper::base::test::PrintTo;

// One row for the folding tests. The first text is folded and compared with the second, and the
// expected results are spelled out so that the test doesn't compute them with the code it checks.
struct FoldCase {
    const char* name;
    std::string_view a;
    std::string_view b;
    bool equalIgnoringCase;
    // Must be as long as the first text: the test reads both at the same index, one byte at a
    // time.
    std::string_view lowerOfA;
    std::string_view upperOfA;
};

class AsciiFoldTest : public testing::TestWithParam<FoldCase> {};

TEST_P(AsciiFoldTest, FoldsOnlyLetters) {
    // A reference into the row held by the test parameter, which outlives the test body.
    const FoldCase& c = GetParam();
    EXPECT_EQ(scraper::base::equalsIgnoringCase(c.a, c.b), c.equalIgnoringCase);
    // Both orders are compared, since the result must not depend on which text comes first.
    EXPECT_EQ(scraper::base::equalsIgnoringCase(c.b, c.a), c.equalIgnoringCase);
    std::string lower(c.a);
    scraper::base::lowerAsciiInPlace(lower);
    EXPECT_EQ(lower, c.lowerOfA);
    std::string upper;
    // There is no in-place upper-casing to call, so the text is built byte by byte; zero bytes are
    // appended like any other.
    for (char ch : c.a)
        upper += scraper::base::toUpperAscii(ch);
    EXPECT_EQ(upper, c.upperOfA);
    for (std::size_t i = 0; i < c.a.size(); ++i) {
        // Through unsigned char first: where char is signed, widening 0xC3 directly would fill the
        // upper bits of the word with ones.
        const auto byte = static_cast<unsigned char>(c.a[i]);
        const auto lowerByte = static_cast<unsigned char>(c.lowerOfA[i]);
        EXPECT_EQ(scraper::base::toLowerAscii(byte), lowerByte);
        // The same byte held in a 64-bit word must fold alike, as 65 to 97 for "A", with no other
        // bit set.
        EXPECT_EQ(scraper::base::toLowerAscii(std::uint64_t{byte}), std::uint64_t{lowerByte});
    }
}

// In ASCII "@" is 0x40 and "`" 0x60, so a fold that merely flipped bit 0x20 would fail those rows.
// The rows with zero bytes need the sv suffix, because a view made from a plain literal ends at
// the first zero.
INSTANTIATE_TEST_SUITE_P(
    Bytes, AsciiFoldTest,
    testing::Values(
        FoldCase{"Empty", "", "", true, "", ""},
        FoldCase{"Letters", "Content-TYPE", "content-type", true, "content-type", "CONTENT-TYPE"},
        FoldCase{"FirstAndLastLetters", "AZaz", "azAZ", true, "azaz", "AZAZ"},
        FoldCase{"NeighboursOfUpperCase", "@[", "`{", false, "@[", "@["},
        FoldCase{"NeighboursOfLowerCase", "`{", "@[", false, "`{", "`{"},
        FoldCase{"DigitsAndSigns", "h1-x_2", "H1-X_2", true, "h1-x_2", "H1-X_2"},
        FoldCase{"HighBytesKeepTheirCase", "\xC3\x89", "\xC3\xA9", false, "\xC3\x89", "\xC3\x89"},
        FoldCase{"ZeroBytes", "A\0b"sv, "a\0B"sv, true, "a\0b"sv, "A\0B"sv},
        FoldCase{"LengthsDiffer", "Href", "hrefs", false, "href", "HREF"}),
    [](const testing::TestParamInfo<FoldCase>& info) { return info.param.name; });

struct DigitCase {
    const char* name;
    char byte;
    // -1 marks a byte that is no hexadecimal digit; the test then skips the way back.
    int hexValue;
    bool decimal;
};

class AsciiDigitTest : public testing::TestWithParam<DigitCase> {};

TEST_P(AsciiDigitTest, ValueOrMinusOneAndBack) {
    EXPECT_EQ(scraper::base::hexDigitValue(static_cast<unsigned char>(GetParam().byte)),
              GetParam().hexValue);
    EXPECT_EQ(scraper::base::isDigit(GetParam().byte), GetParam().decimal);
    // Only a digit can be turned back. "a" gives 10, which gives "A", so the byte is upper-cased
    // before comparing; "9" is unchanged by that.
    if (GetParam().hexValue >= 0) {
        EXPECT_EQ(scraper::base::upperHexDigit(static_cast<unsigned>(GetParam().hexValue)),
                  scraper::base::toUpperAscii(GetParam().byte));
    }
}

// The rows sit on both sides of each range's ends. 0xB0 is "0" with its top bit set, so it shows
// that the high bit is not ignored.
INSTANTIATE_TEST_SUITE_P(
    Bytes, AsciiDigitTest,
    testing::Values(DigitCase{"Zero", '0', 0, true}, DigitCase{"Nine", '9', 9, true},
                    DigitCase{"BeforeZero", '/', -1, false}, DigitCase{"AfterNine", ':', -1, false},
                    DigitCase{"LowerA", 'a', 10, false}, DigitCase{"LowerF", 'f', 15, false},
                    DigitCase{"UpperA", 'A', 10, false}, DigitCase{"UpperF", 'F', 15, false},
                    DigitCase{"LowerG", 'g', -1, false}, DigitCase{"UpperG", 'G', -1, false},
                    DigitCase{"BeforeUpperA", '@', -1, false},
                    DigitCase{"BeforeLowerA", '`', -1, false},
                    DigitCase{"ZeroByte", '\0', -1, false},
                    DigitCase{"HighByte", '\xB0', -1, false}),
    [](const testing::TestParamInfo<DigitCase>& info) { return info.param.name; });

} // namespace
