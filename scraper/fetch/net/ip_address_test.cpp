// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "scraper/fetch/net/ip_address.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace scraper::fetch {
namespace {

using namespace std::string_literals;

using scraper::base::test::PrintTo;

// Checks isIpAddress against a table of host texts, each with the answer expected for it. The
// parameterised test runs once for each row, and the lambda at the end of the table turns the
// row's name into the test's name. A new case therefore needs only a new row.
struct AddressCase {
    // Becomes part of the test's name, so GoogleTest needs it unique and made of letters, digits
    // and underscores only.
    const char* name;
    // A std::string rather than a C string, so that the "Zero" row can carry a zero byte; its s
    // suffix keeps the text from being cut to "0".
    std::string host;
    bool isAddress;
};

class IsIpAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(IsIpAddressTest, Classifies) {
    EXPECT_EQ(isIpAddress(GetParam().host), GetParam().isAddress) << GetParam().host;
}

// Several rows sit in pairs on either side of a limit: seven groups pass with a gap
// ("SevenAndGap"), while eight with a gap or seven without one fail. "4NotLast" and "4BeforeGap"
// hold the IPv4 part to the very end of the address.
INSTANTIATE_TEST_SUITE_P(
    Vectors, IsIpAddressTest,
    ::testing::Values(
        AddressCase{"Empty", "", false}, AddressCase{"Loopback4", "127.0.0.1", true},
        AddressCase{"AllZero4", "0.0.0.0", true}, AddressCase{"Max4", "255.255.255.255", true},
        AddressCase{"GroupTooLarge", "256.1.1.1", false},
        AddressCase{"LeadingZero", "1.2.3.04", false},
        AddressCase{"LeadingZeroOnly", "01.2.3.4", false},
        AddressCase{"ThreeGroups", "127.1", false}, AddressCase{"FiveGroups", "1.2.3.4.5", false},
        AddressCase{"EmptyGroup", "1..3.4", false}, AddressCase{"TrailingDot", "1.2.3.4.", false},
        AddressCase{"Name", "localhost", false}, AddressCase{"HexIn4", "1.2.3.a", false},
        AddressCase{"Signed", "+1.2.3.4", false}, AddressCase{"Space", "1.2.3.4 ", false},
        AddressCase{"Loopback6", "::1", true}, AddressCase{"Unspecified6", "::", true},
        AddressCase{"Full6", "2001:db8:0:0:0:0:2:1", true},
        AddressCase{"UpperHex", "2001:DB8::AbCd", true},
        AddressCase{"Compressed", "2001:db8::2:1", true},
        AddressCase{"TrailingGap", "fe80::", true},
        AddressCase{"SevenAndGap", "1:2:3:4:5:6:7::", true},
        AddressCase{"EightAndGap", "1:2:3:4:5:6:7::8", false},
        AddressCase{"NineGroups", "1:2:3:4:5:6:7:8:9", false},
        AddressCase{"SevenGroups", "1:2:3:4:5:6:7", false},
        AddressCase{"TwoGaps", "1::2::3", false}, AddressCase{"TripleColon", ":::1", false},
        AddressCase{"LeadingColon", ":1:2:3:4:5:6:7", false},
        AddressCase{"TrailingColon", "1:2:3:4:5:6:7:", false},
        AddressCase{"FiveHexDigits", "12345::", false}, AddressCase{"NotHex", "g::1", false},
        AddressCase{"Mapped4", "::ffff:192.168.0.1", true},
        AddressCase{"Full4Tail", "1:2:3:4:5:6:1.2.3.4", true},
        AddressCase{"TooLong4Tail", "1:2:3:4:5:6:7:1.2.3.4", false},
        AddressCase{"Bad4Tail", "::ffff:1.2.3.04", false},
        AddressCase{"4NotLast", "::1.2.3.4:1", false},
        AddressCase{"4BeforeGap", "1.2.3.4::", false}, AddressCase{"Brackets", "[::1]", false},
        AddressCase{"Zone", "fe80::1%eth0", false}, AddressCase{"Zero", "0\0.0.0"s, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace scraper::fetch
