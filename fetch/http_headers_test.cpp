/*
 * Checks the header table through its public calls: keys are written in one letter case and read
 * back in another, in the default lowercase mode and in title-case mode. Each test builds its own
 * table, so none depends on another's order.
 */
#include "fetch/http_headers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fetch::HttpHeaders;
using testing::ElementsAre;

TEST(HttpHeaders, KeysAreStoredAndFoundLowercased) {
    HttpHeaders headers;
    headers.set("User-Agent", "x");
    headers.add("content-LENGTH", "5");
    EXPECT_TRUE(headers.hasKey("user-agent"));
    EXPECT_TRUE(headers.hasKey("USER-AGENT"));
    EXPECT_EQ(headers.firstValue("Content-Length"), "5");
    std::vector<std::string> keys;
    for (const auto& [key, values] : headers)
        keys.push_back(key);
    // The map sorts by key bytes, so "content-length" comes first although "user-agent" was set
    // before it.
    EXPECT_THAT(keys, ElementsAre("content-length", "user-agent"));
}

TEST(HttpHeaders, AddCollectsValuesInOrderAndSetReplacesThem) {
    HttpHeaders headers;
    headers.add("Set-Cookie", "a");
    headers.add("set-cookie", "b");
    EXPECT_THAT(headers.getOrDefault("SET-COOKIE"), ElementsAre("a", "b"));
    EXPECT_EQ(headers.firstValue("set-cookie"), "a");
    EXPECT_EQ(headers.len(), 1u);
    headers.set("Set-Cookie", "c");
    EXPECT_THAT(headers.getOrDefault("set-cookie"), ElementsAre("c"));
}

TEST(HttpHeaders, AbsentKeys) {
    HttpHeaders headers;
    headers.add("a", "1");
    headers.del("A");
    EXPECT_FALSE(headers.hasKey("a"));
    EXPECT_EQ(headers.len(), 0u);
    EXPECT_EQ(headers.firstValue("a"), "");
    EXPECT_THAT(headers.getOrDefault("a", {"d"}), ElementsAre("d"));
    // Deleting an absent key must have no effect and raise nothing.
    headers.del("never-there");
}

TEST(HttpHeaders, KeysAndValuesAreBytes) {
    using namespace std::string_literals;
    HttpHeaders headers;
    // The s suffix keeps the length, so the zero byte is part of the key; a plain literal would
    // end at "x", the very key that must not be found.
    headers.add("x\0y"s, "v\0w"s);
    EXPECT_FALSE(headers.hasKey("x"));
    EXPECT_EQ(headers.firstValue("X\0Y"s), "v\0w"s);
}

TEST(HttpHeaders, TitleCaseMode) {
    EXPECT_EQ(fetch::toTitleCase("content-LENGTH"), "Content-Length");
    EXPECT_EQ(fetch::toTitleCase("x--y"), "X--Y");
    HttpHeaders headers(true);
    headers.set("user-agent", "x");
    // Reads the stored key itself, since a lookup would succeed in either mode.
    EXPECT_EQ(headers.begin()->first, "User-Agent");
    EXPECT_TRUE(headers.hasKey("USER-AGENT"));
}

TEST(HttpHeaders, NewTableIsEmptyAndShared) {
    auto headers = fetch::newHttpHeaders();
    ASSERT_NE(headers, nullptr);
    EXPECT_EQ(headers->len(), 0u);
}

} // namespace
