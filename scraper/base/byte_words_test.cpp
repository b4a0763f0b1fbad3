// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/byte_words.h"

#include <gtest/gtest.h>

#include <string>

namespace scraper::base {
namespace {

// Every length, against the bytes put into place one by one; the text sits inside a larger
// buffer whose other bytes must neither show in the words nor be written over.
TEST(ByteWordsTest, LoadsAndCopiesEveryLengthExactly) {
    std::string buffer(64, '\xAA');
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i)
            text += static_cast<char>(i == 3 ? 0 : 'a' + i);
        buffer.replace(8, n, text);
        const std::string_view view(buffer.data() + 8, n);

        ShortBytes expected;
        for (std::size_t i = 0; i < std::min<std::size_t>(n, 16); ++i) {
            const std::uint64_t byte = static_cast<unsigned char>(text[i]);
            (i < 8 ? expected.low : expected.high) |= byte << (8 * (i % 8));
        }
        const ShortBytes words = loadShortBytes(view);
        EXPECT_EQ(words.low, expected.low) << n;
        EXPECT_EQ(words.high, expected.high) << n;

        std::string out(64, '\x55');
        copyBytes(out.data() + 4, view);
        EXPECT_EQ(out.substr(4, n), text) << n;
        EXPECT_EQ(out.substr(0, 4), std::string(4, '\x55')) << n;
        EXPECT_EQ(out.substr(4 + n), std::string(60 - n, '\x55')) << n;
    }
}

#if defined(__SSE2__)
TEST(ByteWordsTest, MatchMaskMarksEveryByteOfTheSet) {
    const std::string bytes = std::string("a<b>c&\"d'e") + '\0' + "fghij";
    ASSERT_EQ(bytes.size(), 16u);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_EQ((matchMask<'<', '>'>(p)), (1u << 1) | (1u << 3));
    EXPECT_EQ((matchMask<'&', '"', '\''>(p)), (1u << 5) | (1u << 6) | (1u << 8));
    EXPECT_EQ((matchMask<0>(p)), 1u << 10);
    EXPECT_EQ((matchMask<'z'>(p)), 0u);
}
#endif

} // namespace
} // namespace scraper::base
