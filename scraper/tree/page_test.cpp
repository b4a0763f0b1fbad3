// SPDX-License-Identifier: Apache-2.0
// A reading over a page: what it gives back as it goes, what stays for the texts that refer to
// the page, the hold, and the text nodes it makes.
#include "scraper/base/error.h"
#include "scraper/base/poison.h"
#include "scraper/tree/page.h"
#include "scraper/tree/xml_node.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scraper::tree {
namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

std::string pattern(std::size_t size, char seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + i % 251);
    return text;
}

// Whether the page's bytes [from, to) are given back: zeros, or poisoned under AddressSanitizer.
bool givenBack(const std::string& text, std::size_t from, std::size_t to) {
#if defined(SCRAPER_ADDRESS_SANITIZER)
    char* begin = const_cast<char*>(text.data()) + from;
    return __asan_region_is_poisoned(begin, to - from) == begin;
#else
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(to),
                       [](char c) { return c == '\0'; });
#endif
}

// The offset in text of the memory page boundary at or after (up) or at or before offset.
std::size_t pageBoundary(const std::string& text, std::size_t offset, bool up) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(text.data()) + offset;
    return offset + (up ? (page - at % page) % page : 0) - (up ? 0 : at % page);
}

struct Range {
    std::size_t begin;
    std::size_t end;
};

// The texts that nodes refer to survive every release, and the memory pages wholly outside them
// go, up to the oldest live offset of each release; a text that starts past it waits for a later
// one. The nodes read their texts whole throughout.
TEST(PageReadingTest, GivesBackWhatWasReadButTheTextsReferredTo) {
    const Range referred[] = {{3 * mib + 100, 5 * mib - 7},
                              {5 * mib + 5000, 5 * mib + 5000 + pageTextFrom},
                              {9 * mib - 1, 12 * mib}};
    const std::string original = pattern(16 * mib, 'k');
    SharedPage page{std::string(original)};
    const std::string& text = page.bytes();
    std::vector<XmlNode> nodes;
    {
        PageReading reading(page);
        for (const Range& range : referred) {
            nodes.push_back(reading.textNode(
                xnText, std::string_view(text).substr(range.begin, range.end - range.begin)));
        }
        reading.readTo(8 * mib, [] { return 8 * mib; });        // the first two lie before
        reading.readTo(14 * mib, [] { return 14 * mib; });      // the third started past the first
        reading.readTo(14 * mib + 10, [] { return 15 * mib; }); // not a step past the last: none
        for (std::size_t i = 0; i < 3; ++i) {
            const Range& range = referred[i];
            ASSERT_EQ(nodes[i].text(),
                      std::string_view(original).substr(range.begin, range.end - range.begin));
        }
        EXPECT_EQ(text.compare(14 * mib, 2 * mib, original, 14 * mib, 2 * mib), 0);
        EXPECT_TRUE(
            givenBack(text, pageBoundary(text, 0, true), pageBoundary(text, 3 * mib, false)));
        EXPECT_TRUE(givenBack(text, pageBoundary(text, 12 * mib, true),
                              pageBoundary(text, 14 * mib, false)));
    }
    // The nodes hold the page; the rest of it went back when the reading ended.
    page = SharedPage();
    EXPECT_TRUE(givenBack(text, pageBoundary(text, 14 * mib, true),
                          pageBoundary(text, text.size(), false)));
    EXPECT_EQ(nodes[2].text().size(), 3 * mib + 1);
}

// A page no node refers to stays as the reading left it, to go whole with its last handle.
TEST(PageReadingTest, APageNoNodeRefersToIsLeftToItsHandle) {
    const std::string original = pattern(5 * mib, 'e');
    SharedPage page{std::string(original)};
    const std::string& text = page.bytes();
    {
        PageReading reading(page);
        XmlNode shortText = reading.textNode(xnText, std::string_view(text).substr(10, 100));
        reading.readTo(3 * mib, [] { return 3 * mib; });
        EXPECT_EQ(shortText.text(), std::string_view(original).substr(10, 100));
    }
    const std::size_t from = pageBoundary(text, 3 * mib, false);
    EXPECT_EQ(text.compare(from, text.size() - from, original, from, text.size() - from), 0);
    EXPECT_TRUE(givenBack(text, pageBoundary(text, 0, true), from));
}

// While a hold is on nothing goes back; the first step after it gives back what was due.
TEST(PageReadingTest, NothingGoesBackWhileAHoldIsOn) {
    const std::string original = pattern(4 * mib, 'h');
    SharedPage page{std::string(original)};
    const std::string& text = page.bytes();
    PageReading reading(page);
    {
        const PageReading::Hold hold = reading.hold();
        reading.readTo(3 * mib, [] { return 3 * mib; });
        EXPECT_EQ(text, original);
    }
    reading.readTo(3 * mib + 1, [] { return 3 * mib; });
    EXPECT_TRUE(givenBack(text, pageBoundary(text, 0, true), pageBoundary(text, 3 * mib, false)));
}

// Only a long text that lies in a held page refers to it; every other text is copied: a short
// one, one from elsewhere, and any text of a reading over a caller's own text.
TEST(PageReadingTest, TextNodesReferToTheHeldPageOnlyForLongTextsInIt) {
    const std::string original = pattern(pageTextFrom * 3, 't');
    const std::string elsewhere = pattern(pageTextFrom, 'x');
    SharedPage page{std::string(original)};
    const std::string_view inPage = page.bytes();
    PageReading reading(page);
    const XmlNode shortText = reading.textNode(xnText, inPage.substr(0, pageTextFrom - 1));
    const XmlNode outside = reading.textNode(xnComment, elsewhere);
    const XmlNode referring = reading.textNode(xnCData, inPage.substr(pageTextFrom, pageTextFrom));
    EXPECT_NE(shortText.text().data(), inPage.data());
    EXPECT_EQ(shortText.text(), inPage.substr(0, pageTextFrom - 1));
    EXPECT_NE(outside.text().data(), elsewhere.data());
    EXPECT_EQ(outside.kind(), xnComment);
    EXPECT_EQ(referring.text().data(), inPage.data() + pageTextFrom);
    EXPECT_EQ(referring.kind(), xnCData);
    EXPECT_THROW((void)reading.textNode(xnElement, "a"), base::Error);

    PageReading callers(original);
    const XmlNode copied = callers.textNode(xnText, std::string_view(original).substr(0, mib / 8));
    EXPECT_NE(copied.text().data(), original.data());
    EXPECT_EQ(copied.text(), std::string_view(original).substr(0, mib / 8));
}

// A text to refer to must come after the last one and after what went back: one before is a
// misuse, reported instead of referring to memory handed back.
TEST(PageReadingTest, ATextBeforeWhatWentBackIsAnAssertionDefect) {
    SharedPage page{pattern(4 * mib, 'o')};
    const std::string_view text = page.bytes();
    PageReading reading(page);
    const XmlNode later = reading.textNode(xnText, text.substr(2 * mib, pageTextFrom));
    try {
        (void)reading.textNode(xnText, text.substr(mib, pageTextFrom));
        FAIL() << "a text before the last one was referred to";
    } catch (const base::Error& e) {
        EXPECT_EQ(e.kind(), base::ErrorKind::assertionDefect);
        EXPECT_NE(e.message().find("`text after what went back`"), std::string::npos);
    }
    reading.readTo(3 * mib, [] { return 3 * mib; });
    EXPECT_THROW((void)reading.textNode(xnText, text.substr(3 * mib - 10, pageTextFrom)),
                 base::Error);
    EXPECT_EQ(reading.textNode(xnText, text.substr(3 * mib, pageTextFrom)).text().size(),
              pageTextFrom);
}

} // namespace
} // namespace scraper::tree
