// SPDX-License-Identifier: Apache-2.0
#include "scraper/html/repeat_cache.h"
#include "scraper/tree/xml_node.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <string_view>

namespace scraper::html {
namespace {

// A maker that counts its calls and gives a new text node of the key each time.
struct CountingMaker {
    int calls = 0;
    auto of(std::string_view key) {
        return [this, key] {
            ++calls;
            return tree::newText(std::string(key));
        };
    }
};

TEST(RepeatCacheTest, MakesOnceAndGivesTheSameValueForTheSameBytes) {
    RepeatCache<tree::XmlNode, 32> cache(64);
    CountingMaker maker;
    const tree::XmlNode line = cache.findOrMake("\n", maker.of("\n"));
    EXPECT_EQ(cache.findOrMake("\n", maker.of("\n")), line);
    EXPECT_EQ(maker.calls, 1);
    // Keys alike in their length and both ends, unlike in between, are told apart.
    const std::string a = "0123456789abcdef-x-0123456789abcdef";
    std::string b = a;
    b[17] = 'y';
    const tree::XmlNode first = cache.findOrMake(a.substr(0, 32), maker.of(a.substr(0, 32)));
    EXPECT_EQ(cache.findOrMake(a.substr(0, 32), maker.of(a.substr(0, 32))), first);
    EXPECT_NE(cache.findOrMake(b.substr(0, 32), maker.of(b.substr(0, 32))), first);
    EXPECT_EQ(maker.calls, 3);
    // Zero bytes are bytes like any other; the empty key is a key.
    const tree::XmlNode zeros = cache.findOrMake(std::string("\0\0", 2), maker.of("z"));
    const tree::XmlNode empty = cache.findOrMake("", maker.of(""));
    EXPECT_NE(zeros, empty);
    EXPECT_EQ(cache.findOrMake("", maker.of("")), empty);
    EXPECT_EQ(maker.calls, 5);
}

TEST(RepeatCacheTest, KeysLongerThanTheLongestAreNeverKept) {
    RepeatCache<tree::XmlNode, 4> cache(64);
    CountingMaker maker;
    const tree::XmlNode one = cache.findOrMake("abcde", maker.of("abcde"));
    EXPECT_NE(cache.findOrMake("abcde", maker.of("abcde")), one);
    EXPECT_EQ(cache.findOrMake("abcd", maker.of("abcd")),
              cache.findOrMake("abcd", maker.of("abcd")));
    EXPECT_EQ(maker.calls, 3);
}

// A maker that throws leaves the cache as it was.
TEST(RepeatCacheTest, AFailedMakeKeepsNothing) {
    RepeatCache<tree::XmlNode, 32> cache(64);
    CountingMaker maker;
    const tree::XmlNode kept = cache.findOrMake("x", maker.of("x"));
    EXPECT_THROW(cache.findOrMake("y", []() -> tree::XmlNode { throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_EQ(cache.findOrMake("x", maker.of("x")), kept);
    EXPECT_EQ(maker.calls, 1);
}

// A value's holders are counted in 32 bits: past hitLimit hands-out it is made anew.
TEST(RepeatCacheTest, HandsAValueOutAtMostHitLimitTimes) {
    RepeatCache<tree::XmlNode, 32, 3> cache(64);
    CountingMaker maker;
    const tree::XmlNode first = cache.findOrMake(" ", maker.of(" "));
    EXPECT_EQ(cache.findOrMake(" ", maker.of(" ")), first);
    EXPECT_EQ(cache.findOrMake(" ", maker.of(" ")), first);
    const tree::XmlNode second = cache.findOrMake(" ", maker.of(" ")); // would reach the limit
    EXPECT_NE(second, first);
    EXPECT_EQ(cache.findOrMake(" ", maker.of(" ")), second);
    EXPECT_EQ(maker.calls, 2);
}

TEST(RepeatCacheTest, SlotsGrowWithThePage) {
    using Cache = RepeatCache<tree::XmlNode, 32>;
    EXPECT_EQ(Cache::slotsFor(0, 4096), 64u);
    EXPECT_EQ(Cache::slotsFor(58000, 4096), 256u);
    EXPECT_EQ(Cache::slotsFor(std::size_t{50} << 20, 4096), 4096u);
}

} // namespace
} // namespace scraper::html
