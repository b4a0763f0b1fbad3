// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "tool/entry.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

using scraper::base::test::PrintTo;

// Checks the quoting and the record text against spelled-out results. A table covers chosen
// strings, a loop checks the length of the escape for each byte below 128, and the record tests
// look at the labels and separators around the values. This helper gives addQuoted an empty
// string, so what comes back is its output alone.
std::string quoted(std::string_view text) {
    std::string out;
    scraper::tool::addQuoted(out, text);
    return out;
}

struct QuoteCase {
    const char* name;
    // The sv suffix counts the whole literal, so a zero byte inside a case is kept.
    std::string_view input;
    std::string_view expected;
};

class Quoting : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quoting, EscapesBytesBelow128) {
    EXPECT_EQ(quoted(GetParam().input), GetParam().expected);
}

// Raw literals show the expected text just as it is printed, backslashes included. The cases with
// high bytes use ordinary literals, because there the bytes themselves are expected.
INSTANTIATE_TEST_SUITE_P(
    EscapeTable, Quoting,
    testing::Values(QuoteCase{"Empty", ""sv, R"("")"sv},
                    QuoteCase{"Printable", "a b~"sv, R"("a b~")"sv},
                    QuoteCase{"TabLineFeedReturn", "\t\n\r"sv, R"("\t\n\r")"sv},
                    QuoteCase{"NamedControls", "\a\b\v\f\x1b"sv, R"("\a\b\v\f\e")"sv},
                    QuoteCase{"ZeroByte", "a\0b"sv, R"("a\x00b")"sv},
                    QuoteCase{"HexControls", "\x01\x06\x0e\x1a\x1c\x1f\x7f"sv,
                              R"("\x01\x06\x0E\x1A\x1C\x1F\x7F")"sv},
                    QuoteCase{"Quotes", "\"'\\"sv, R"("\"\'\\")"sv},
                    QuoteCase{"Utf8PassesThrough", "\xc3\xa9"sv, "\"\xc3\xa9\""sv},
                    QuoteCase{"HighBytesPassThrough", "\x80\xff"sv, "\"\x80\xff\""sv}),
    [](const testing::TestParamInfo<QuoteCase>& info) { return info.param.name; });

TEST(Quoting, EveryByteBelow128HasOneForm) {
    // Printable bytes stand for themselves except the three that need a backslash; every other
    // byte becomes a two-character or a four-character escape.
    for (int c = 0; c < 128; ++c) {
        std::string out;
        scraper::tool::addEscapedChar(out, static_cast<unsigned char>(c));
        bool printable = c >= 0x20 && c <= 0x7E;
        bool special = c == '"' || c == '\'' || c == '\\';
        bool named = (c >= 0x07 && c <= 0x0D) || c == 0x1B;
        // For example 'A' takes 1 character, a double quote 2, 0x07 2 as \a, and 0x00 4 as \x00.
        std::size_t size = printable ? (special ? 2 : 1) : (named ? 2 : 4);
        EXPECT_EQ(out.size(), size) << "byte " << c;
        if (!printable || special) {
            EXPECT_EQ(out[0], '\\') << "byte " << c;
        }
    }
}

TEST(EntryText, EmptyAndDefaultRecords) {
    EXPECT_EQ(scraper::tool::entryText(scraper::tool::Entry{}),
              R"((name: "", html_tag: "", html_context_tag: "", contains_string: "", attrs: ""))");
    // The values follow the order of Entry's fields, so reordering the struct would change what
    // this record means.
    scraper::tool::Entry first{"", "a", "div", "", "href"};
    EXPECT_EQ(scraper::tool::entryText(first),
              R"((name: "", html_tag: "a", html_context_tag: "div", contains_string: "", )"
              R"(attrs: "href"))");
}

TEST(EntryText, LabelsAreNeverEscapedValuesAlways) {
    // Without the s suffix "\0" would convert to an empty string, and the zero byte would go
    // untested.
    scraper::tool::Entry entry{"x\"y", "\n", "", "\0"s, "\\"};
    EXPECT_EQ(scraper::tool::entryText(entry),
              R"((name: "x\"y", html_tag: "\n", html_context_tag: "", contains_string: "\x00", )"
              R"(attrs: "\\"))");
}

} // namespace
