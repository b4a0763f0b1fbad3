// SPDX-License-Identifier: Apache-2.0
// Decimal integers as ports, lengths and status codes are written.
#include "scraper/base/case_name_test_support.h"
#include "scraper/fetch/http/decimal_integer.h"
#include "scraper/fetch/testing/error_matchers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using scraper::base::test::PrintTo;

using namespace std::string_literals;
using scraper::fetch::testing::ErrorIs;
using scraper::fetch::testing::raisedBy;

// Checks parseDecimalInteger with two tables, one of texts with the value they must give and one
// of texts with the error they must raise. Each table has its own fixture and TEST_P body, and
// each row runs as a separate test named by its name field.
struct IntegerCase {
    std::string name;
    std::string text;
    std::int64_t value;
};

class DecimalIntegerTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(DecimalIntegerTest, Parses) {
    EXPECT_EQ(scraper::fetch::parseDecimalInteger(GetParam().text), GetParam().value);
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation. "1_000__000" shows that a run of underscores after a digit is skipped whole.
// "Largest" and "Smallest" sit exactly on the two limits, which differ by one in magnitude.
INSTANTIATE_TEST_SUITE_P(
    Valid, DecimalIntegerTest,
    testing::Values(IntegerCase{"Zero", "0", 0}, IntegerCase{"Plain", "8080", 8080},
                    IntegerCase{"Plus", "+5", 5}, IntegerCase{"Minus", "-5", -5},
                    IntegerCase{"LeadingZeros", "007", 7},
                    IntegerCase{"Underscores", "1_000__000", 1000000},
                    IntegerCase{"TrailingUnderscore", "12_", 12},
                    IntegerCase{"Largest", "9223372036854775807", INT64_MAX},
                    IntegerCase{"Smallest", "-9223372036854775808", INT64_MIN},
                    IntegerCase{"Huge", "1000000000000000000", 1000000000000000000}),
    [](const testing::TestParamInfo<IntegerCase>& info) { return info.param.name; });

struct BadIntegerCase {
    std::string name;
    std::string text;
    std::string message;
};

class BadDecimalIntegerTest : public testing::TestWithParam<BadIntegerCase> {};

TEST_P(BadDecimalIntegerTest, RaisesValueError) {
    const BadIntegerCase& c = GetParam();
    // Both the kind and the full message are given, so a range error cannot pass for a syntax
    // error: the two share the kind ValueError.
    EXPECT_THAT(raisedBy([&] { scraper::fetch::parseDecimalInteger(c.text); }),
                ErrorIs("ValueError", c.message));
}

// "ZeroByte" needs the s suffix: built from a plain literal, the string would stop at the zero
// byte and be the valid "1". "AboveRange" and "BelowRange" lie one past each limit, and
// "FarAboveRange" is refused at its 19th digit, before the magnitude could wrap.
INSTANTIATE_TEST_SUITE_P(
    Invalid, BadDecimalIntegerTest,
    testing::Values(BadIntegerCase{"Empty", "", "invalid integer: "},
                    BadIntegerCase{"SignOnly", "-", "invalid integer: -"},
                    BadIntegerCase{"LeadingUnderscore", "_1", "invalid integer: _1"},
                    BadIntegerCase{"UnderscoreAfterSign", "+_1", "invalid integer: +_1"},
                    BadIntegerCase{"Space", " 5", "invalid integer:  5"},
                    BadIntegerCase{"TrailingSpace", "5 ", "invalid integer: 5 "},
                    BadIntegerCase{"Letters", "80a", "invalid integer: 80a"},
                    BadIntegerCase{"Hex", "0x10", "invalid integer: 0x10"},
                    BadIntegerCase{"TwoSigns", "+-1", "invalid integer: +-1"},
                    BadIntegerCase{"ZeroByte", "1\0"s, "invalid integer: 1\0"s},
                    BadIntegerCase{"AboveRange", "9223372036854775808",
                                   "Parsed integer outside of valid range"},
                    BadIntegerCase{"BelowRange", "-9223372036854775809",
                                   "Parsed integer outside of valid range"},
                    BadIntegerCase{"FarAboveRange", "99999999999999999999999",
                                   "Parsed integer outside of valid range"}),
    [](const testing::TestParamInfo<BadIntegerCase>& info) { return info.param.name; });

} // namespace
