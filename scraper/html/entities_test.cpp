// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "scraper/html/entities.h"
#include "scraper/html/entity_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace {

using scraper::base::test::PrintTo;

using namespace std::string_view_literals;

// Checks the named-reference table and the UTF-8 encoder, first apart and then joined. This test
// walks the raw slots and looks each stored name up again through entityToRune, which ties the
// stored layout to the hash. The parameterized suites below cover chosen names, absent ones
// included, and the edges of each encoded length. utf8Of gives the encoder's output as a string
// for the comparisons.
TEST(EntityTableTest, HoldsEveryNameOnceAndFindsItByHash) {
    int count = 0;
    for (const scraper::html::detail::EntitySlot& slot : scraper::html::detail::entitySlots) {
        if (slot.length == 0)
            continue;
        ++count;
        const std::string_view name = scraper::html::detail::slotName(slot);
        SCOPED_TRACE(std::string(name));
        EXPECT_GE(name.size(), 2u);
        // The longest name, CounterClockwiseContourIntegral, has 31 bytes.
        EXPECT_LE(name.size(), 31u);
        for (char c : name)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        EXPECT_GE(slot.rune, 0x9u);
        // The bounds are the code points of Tab and zopf, which the lookup cases below also name.
        EXPECT_LE(slot.rune, 0x1D56Bu);
        // A lookup gives up at the first empty slot, so this fails when a name lies where probing
        // from its hash cannot reach it. It also fails when an earlier slot holds the same name
        // with another code point.
        EXPECT_EQ(scraper::html::entityToRune(name), static_cast<std::int32_t>(slot.rune));
    }
    EXPECT_EQ(count, scraper::html::entityCount);
    // Pins the number itself: the line above would still pass if the table and entityCount changed
    // together.
    EXPECT_EQ(count, 2031);
}

// name becomes part of the test's name, so it must be unique in the suite and made of letters and
// digits. An expected rune of 0 means that the name is absent.
struct RuneCase {
    const char* name;
    std::string_view entity;
    std::int32_t rune;
};

class EntityToRuneTest : public testing::TestWithParam<RuneCase> {};

TEST_P(EntityToRuneTest, LooksUp) {
    EXPECT_EQ(scraper::html::entityToRune(GetParam().entity), GetParam().rune);
}

// AMP is found and Amp is not, as case counts. The zero-byte case needs the sv suffix: built from
// a plain literal, the view would end after "nb".
INSTANTIATE_TEST_SUITE_P(
    Names, EntityToRuneTest,
    testing::Values(RuneCase{"nbsp", "nbsp", 0xA0}, RuneCase{"hearts", "hearts", 0x2665},
                    RuneCase{"UpperAmp", "AMP", 0x26}, RuneCase{"UpperLt", "LT", 0x3C},
                    RuneCase{"MixedCaseAmpAbsent", "Amp", 0}, RuneCase{"Tab", "Tab", 0x9},
                    RuneCase{"Longest", "CounterClockwiseContourIntegral", 0x2233},
                    RuneCase{"Highest", "zopf", 0x1D56B}, RuneCase{"OverBar", "OverBar", 0xAF},
                    RuneCase{"UnderBar", "UnderBar", 0x332}, RuneCase{"angst", "angst", 0x212B},
                    RuneCase{"epsi", "epsi", 0x3F5}, RuneCase{"epsiv", "epsiv", 0x3B5},
                    RuneCase{"ohm", "ohm", 0x2126}, RuneCase{"phiv", "phiv", 0x3C6},
                    RuneCase{"varepsilon", "varepsilon", 0x3B5},
                    RuneCase{"varphi", "varphi", 0x3C6}, RuneCase{"race", "race", 0x29DA},
                    RuneCase{"bsolhsubAbsent", "bsolhsub", 0},
                    RuneCase{"suphsolAbsent", "suphsol", 0},
                    RuneCase{"TwoCodePointsAbsent", "NotEqualTilde", 0},
                    RuneCase{"WithSemicolonAbsent", "nbsp;", 0}, RuneCase{"Empty", "", 0},
                    RuneCase{"ZeroByteInName", "nb\0sp"sv, 0}),
    [](const testing::TestParamInfo<RuneCase>& info) { return info.param.name; });

// The UTF-8 form that appendUtf8 gives on its own.
std::string utf8Of(std::int32_t v) {
    std::string out;
    scraper::html::appendUtf8(out, v);
    return out;
}

// Joins both functions, from a name to the bytes that a page's text would get.
TEST(EntityTextTest, TableNamesEncodeToTheirUtf8Text) {
    const std::pair<std::string_view, std::string_view> names[] = {{"hearts", "\xE2\x99\xA5"},
                                                                   {"nbsp", "\xC2\xA0"},
                                                                   {"AMP", "&"},
                                                                   {"Tab", "\t"},
                                                                   {"zopf", "\xF0\x9D\x95\xAB"}};
    for (const auto& [name, bytes] : names)
        EXPECT_EQ(utf8Of(scraper::html::entityToRune(name)), bytes) << name;
}

// bytes is a view with a length of its own, so the case for 0 can expect one zero byte, written
// "\0"sv, while a negative value expects an empty view.
struct Utf8Case {
    const char* name;
    std::int32_t value;
    std::string_view bytes;
};

class AppendUtf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(AppendUtf8Test, Encodes) {
    EXPECT_EQ(utf8Of(GetParam().value), GetParam().bytes);
    // Starting from a non-empty string shows that the encoder adds to what is there; for a
    // negative value the "x" stays alone.
    std::string appended = "x";
    scraper::html::appendUtf8(appended, GetParam().value);
    // Appended: g++ 12 at -O3 reports a false -Wrestrict overlap for "x" + std::string.
    EXPECT_EQ(appended, std::string("x").append(GetParam().bytes));
}

// Each length's highest value stands beside the next length's lowest, such as 0x7FF with two bytes
// and 0x800 with three, so a limit that is off by one fails. The surrogate and the value above
// U+10FFFF fix that neither is rejected.
INSTANTIATE_TEST_SUITE_P(
    Ranges, AppendUtf8Test,
    testing::Values(Utf8Case{"Zero", 0, "\0"sv}, Utf8Case{"Ascii", 0x41, "A"},
                    Utf8Case{"OneByteTop", 0x7F, "\x7F"}, Utf8Case{"TwoBytesLow", 0x80, "\xC2\x80"},
                    Utf8Case{"TwoBytesTop", 0x7FF, "\xDF\xBF"},
                    Utf8Case{"ThreeBytesLow", 0x800, "\xE0\xA0\x80"},
                    Utf8Case{"Surrogate", 0xD800, "\xED\xA0\x80"},
                    Utf8Case{"ThreeBytesTop", 0xFFFF, "\xEF\xBF\xBF"},
                    Utf8Case{"FourBytesLow", 0x10000, "\xF0\x90\x80\x80"},
                    Utf8Case{"Emoji", 128512, "\xF0\x9F\x98\x80"},
                    Utf8Case{"AboveUnicode", 0x110000, "\xF4\x90\x80\x80"},
                    Utf8Case{"FourBytesTop", 0x1FFFFF, "\xF7\xBF\xBF\xBF"},
                    Utf8Case{"FiveBytesLow", 0x200000, "\xF8\x88\x80\x80\x80"},
                    Utf8Case{"FiveBytesTop", 0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
                    Utf8Case{"SixBytesLow", 0x4000000, "\xFC\x84\x80\x80\x80\x80"},
                    Utf8Case{"SixBytesTop", 0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
                    Utf8Case{"MinusOne", -1, ""},
                    Utf8Case{"Lowest", std::numeric_limits<std::int32_t>::min(), ""}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

} // namespace
