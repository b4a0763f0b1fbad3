// SPDX-License-Identifier: Apache-2.0
#include "scraper/html/repeat_cache.h"
#include "scraper/tree/xml_node.h"

#include <gtest/gtest.h>

#include <string>

namespace scraper::html {
namespace {

TEST(RepeatCacheTest, FindsWhatWasKeptByEveryByte) {
    RepeatCache<tree::XmlNode, 32> cache(64);
    const tree::XmlNode line = tree::newText("\n");
    EXPECT_EQ(cache.find("\n"), nullptr);
    cache.keep("\n", line);
    ASSERT_NE(cache.find("\n"), nullptr);
    EXPECT_EQ(*cache.find("\n"), line);
    // Keys alike in their length and both ends, unlike in between, are told apart.
    const std::string a = "0123456789abcdef-x-0123456789abcdef";
    std::string b = a;
    b[17] = 'y';
    EXPECT_EQ(cache.find(a.substr(0, 32)), nullptr);
    cache.keep(a.substr(0, 32), tree::newText(a.substr(0, 32)));
    EXPECT_NE(cache.find(a.substr(0, 32)), nullptr);
    EXPECT_EQ(cache.find(b.substr(0, 32)), nullptr);
    // Zero bytes are bytes like any other; the empty key is a key.
    EXPECT_EQ(cache.find(std::string("\0\0", 2)), nullptr);
    EXPECT_EQ(cache.find(""), nullptr);
    cache.keep("", tree::newText(""));
    EXPECT_NE(cache.find(""), nullptr);
}

// A value's holders are counted in 32 bits: past hitLimit hands-out it is made anew.
TEST(RepeatCacheTest, HandsAValueOutAtMostHitLimitTimes) {
    RepeatCache<tree::XmlNode, 32, 3> cache(64);
    const tree::XmlNode first = tree::newText(" ");
    EXPECT_EQ(cache.find(" "), nullptr);
    cache.keep(" ", first);
    EXPECT_NE(cache.find(" "), nullptr);
    EXPECT_NE(cache.find(" "), nullptr);
    EXPECT_EQ(cache.find(" "), nullptr); // the third would reach the limit
    const tree::XmlNode second = tree::newText(" ");
    cache.keep(" ", second);
    ASSERT_NE(cache.find(" "), nullptr);
    EXPECT_EQ(*cache.find(" "), second);
}

TEST(RepeatCacheTest, SlotsGrowWithThePage) {
    using Cache = RepeatCache<tree::XmlNode, 32>;
    EXPECT_EQ(Cache::slotsFor(0, 4096), 64u);
    EXPECT_EQ(Cache::slotsFor(58000, 4096), 256u);
    EXPECT_EQ(Cache::slotsFor(std::size_t{50} << 20, 4096), 4096u);
}

} // namespace
} // namespace scraper::html
