// SPDX-License-Identifier: Apache-2.0
// Room for texts that grow in many small steps, as a body read from a connection does, and a
// text read once that hands the memory of what it has read to an intake or back to the system,
// but for the ranges kept.
#include "scraper/base/memory_pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using scraper::base::makeRoom;
using scraper::base::reserveText;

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

TEST(TextRoomTest, ReservingLessThanTheTextHoldsKeepsItAsItIs) {
    std::string text = pattern(100'000, 'r');
    reserveText(text, 10);
    EXPECT_EQ(text, pattern(100'000, 'r'));
    reserveText(text, std::size_t{40} << 20);
    EXPECT_GE(text.capacity(), std::size_t{40} << 20);
    EXPECT_EQ(text, pattern(100'000, 'r'));
}

// Kept ranges survive every release, and the pages wholly outside them go, up to the oldest
// live offset of each call; a range that starts past it waits for a later call.
TEST(ReadOnceTextTest, GivesBackWhatWasReadButTheKeptRanges) {
    constexpr std::size_t MiB = std::size_t{1} << 20;
    struct Range {
        std::size_t begin;
        std::size_t end;
    };
    const Range kept[] = {
        {3 * MiB + 100, 5 * MiB - 7}, {5 * MiB + 5000, 5 * MiB + 9000}, {9 * MiB - 1, 12 * MiB}};
    std::string text = pattern(16 * MiB, 'k');
    const std::string original = text;
    std::vector<bool> mustStay(text.size(), false);
    {
        scraper::base::ReadOnceText page(text);
        for (const Range& range : kept) {
            page.keep(range.begin, range.end);
            for (std::size_t i = range.begin; i < range.end; ++i)
                mustStay[i] = true;
        }
        page.releaseBefore(8 * MiB, 8 * MiB);   // the first two ranges lie before
        page.releaseBefore(14 * MiB, 14 * MiB); // the third started past the first call
        for (std::size_t i = 0; i < text.size(); i += 509) {
            if (mustStay[i] || i >= 14 * MiB) {
                ASSERT_EQ(text[i], original[i]) << "offset " << i;
            }
        }
        for (const Range& range : kept) {
            EXPECT_EQ(text[range.begin], original[range.begin]);
            EXPECT_EQ(text[range.end - 1], original[range.end - 1]);
        }
        if (!scraper::base::addressSanitizer) { // there, what went back is poisoned instead
            EXPECT_EQ(text[MiB], '\0');
            EXPECT_EQ(text[7 * MiB], '\0');
            EXPECT_EQ(text[13 * MiB], '\0');
        }
    }
    scraper::base::unpoison(text.data(), text.size()); // the owner's part
}

// Whether text's bytes [from, to) are given back: zeros, or poisoned under AddressSanitizer.
bool givenBack(std::string& text, std::size_t from, std::size_t to) {
#if defined(SCRAPER_ADDRESS_SANITIZER)
    return __asan_region_is_poisoned(text.data() + from, to - from) == text.data() + from;
#else
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(to),
                       [](char c) { return c == '\0'; });
#endif
}

// The offset in text of the page boundary at or after (up) or at or before offset.
std::size_t pageBoundary(const std::string& text, std::size_t offset, bool up) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(text.data()) + offset;
    return offset + (up ? (page - at % page) % page : 0) - (up ? 0 : at % page);
}

// When the reading ends, a text with kept ranges outlives it: the rest goes back but for those
// ranges. A text with none stays as the reading left it, for its owner to free whole.
TEST(ReadOnceTextTest, AtTheEndTheRestGoesBackOnlyWhenARangeIsKept) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    const std::string original = pattern(5 * mib, 'e');
    const std::size_t keptBegin = mib + 10;
    const std::size_t keptEnd = 2 * mib + 10;
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "a range kept" : "nothing kept");
        std::string text = original;
        {
            scraper::base::ReadOnceText page(text);
            if (keep)
                page.keep(keptBegin, keptEnd);
            page.releaseBefore(3 * mib, 3 * mib);
        }
        EXPECT_TRUE(givenBack(text, pageBoundary(text, 0, true),
                              pageBoundary(text, keep ? keptBegin : 3 * mib, false)));
        if (keep) {
            EXPECT_EQ(text.compare(keptBegin, keptEnd - keptBegin, original, keptBegin,
                                   keptEnd - keptBegin),
                      0);
            EXPECT_TRUE(givenBack(text, pageBoundary(text, keptEnd, true),
                                  pageBoundary(text, text.size(), false)));
        } else {
            const std::size_t from = pageBoundary(text, 3 * mib, false);
            EXPECT_EQ(text.compare(from, text.size() - from, original, from, text.size() - from),
                      0);
        }
        scraper::base::unpoison(text.data(), text.size()); // the owner's part
    }
}

} // namespace
