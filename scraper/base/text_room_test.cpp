// SPDX-License-Identifier: Apache-2.0
// Room for texts that grow in many small steps, as a body read from a connection does.
#include "scraper/base/text_room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using scraper::base::makeRoom;
using scraper::base::reserveText;

// The values repeat every 251 bytes, a length that no power of two is a multiple of, so bytes
// copied to a place off by a block or page size would not compare equal.
std::string pattern(std::size_t size, char seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + i % 251);
    return text;
}

// Starting sizes on both sides of where the room comes from huge pages.
TEST(TextRoomTest, AppendingWhatRoomWasMadeForNeitherMovesNorChangesTheText) {
    constexpr std::size_t extra = 70'000;
    for (std::size_t start : {std::size_t{0}, std::size_t{15}, std::size_t{1} << 20,
                              scraper::base::hugeRoomFrom - 10, scraper::base::hugeRoomFrom + 10}) {
        SCOPED_TRACE(start);
        std::string text = pattern(start, 'a');
        makeRoom(text, extra);
        // Taken after makeRoom and before the append: if the room were too small, the append would
        // move the text and the address would differ.
        const char* data = text.data();
        std::string more = pattern(extra, 'k');
        text += more;
        EXPECT_EQ(text.data(), data);
        ASSERT_EQ(text.size(), start + extra);
        EXPECT_EQ(text.compare(0, start, pattern(start, 'a')), 0);
        EXPECT_EQ(text.compare(start, extra, more), 0);
    }
}

TEST(TextRoomTest, ATextGrownInSmallStepsMovesOnlyAFewTimes) {
    std::string text;
    std::string piece = pattern(4000, 'p');
    int moves = 0;
    const char* data = text.data();
    // About 10,500 steps of 4000 bytes. The capacity goes 4000, 8000 and so on to 1,024,000; the
    // next doubling passes largeTextFrom, so the room jumps to 64 MiB and holds the rest.
    while (text.size() < (std::size_t{40} << 20)) {
        makeRoom(text, piece.size());
        moves += text.data() != data ? 1 : 0;
        data = text.data();
        text += piece;
        ASSERT_EQ(text.data(), data);
    }
    EXPECT_LE(moves, 24);
    EXPECT_EQ(text.compare(text.size() - piece.size(), piece.size(), piece), 0);
}

// A request of 10 returns at once. The one for 40 MiB is above hugeRoomFrom, so the text is copied
// into a new room and swapped in.
TEST(TextRoomTest, ReservingLessThanTheTextHoldsKeepsItAsItIs) {
    std::string text = pattern(100'000, 'r');
    reserveText(text, 10);
    EXPECT_EQ(text, pattern(100'000, 'r'));
    reserveText(text, std::size_t{40} << 20);
    EXPECT_GE(text.capacity(), std::size_t{40} << 20);
    EXPECT_EQ(text, pattern(100'000, 'r'));
}

} // namespace
