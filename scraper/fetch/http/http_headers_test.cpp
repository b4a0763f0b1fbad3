// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/http/http_headers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scraper::fetch::HttpHeaders;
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
    // Byte order decides, not insertion order: "content-length" was added second but comes first.
    EXPECT_THAT(keys, ElementsAre("content-length", "user-agent"));
}

TEST(HttpHeaders, AddCollectsValuesInOrderAndSetReplacesThem) {
    HttpHeaders headers;
    headers.add("Set-Cookie", "a");
    headers.add("set-cookie", "b");
    EXPECT_THAT(headers.getOrDefault("SET-COOKIE"), ElementsAre("a", "b"));
    EXPECT_EQ(headers.firstValue("set-cookie"), "a");
    // Two values under two spellings are still one key, as len() counts keys and not values.
    EXPECT_EQ(headers.len(), 1u);
    headers.set("Set-Cookie", "c");
    EXPECT_THAT(headers.getOrDefault("set-cookie"), ElementsAre("c"));
}

// Values are kept packed: lengths across the one-, two- and three-byte length forms, empty
// values and zero bytes must all come back exactly, in arrival order, while another key's
// values arrive in between.
TEST(HttpHeaders, ValuesComeBackExactlyInArrivalOrder) {
    using namespace std::string_literals;
    // The lengths sit on both sides of each step in the packed form: 127 is the last to fit one
    // byte and 128 the first to need two; 16383 is the last for two and 16384 the first for three;
    // 2097152, which is 2^21, needs four.
    const std::vector<std::vector<std::string>> lists = {
        {""},
        {"", "", ""},
        {"\0"s, "a\0b"s, "", "\0"s},
        {std::string(127, 'a'), std::string(128, 'b'), "", std::string(129, 'c')},
        {std::string(16383, 'd'), std::string(16384, '\0'), std::string(1'000'000, 'e')},
        {std::string(2'097'152, 'f'), "g"},
    };
    for (const std::vector<std::string>& list : lists) {
        HttpHeaders headers;
        for (const std::string& value : list) {
            headers.add("X-List", value);
            // Grows a second list in step with the first, so a value landing under the wrong key
            // would show in either comparison below.
            headers.add("Other", "o");
        }
        EXPECT_EQ(headers.getOrDefault("x-list"), list);
        EXPECT_EQ(headers.firstValue("X-LIST"), list.front());
        EXPECT_EQ(headers.getOrDefault("other"), std::vector<std::string>(list.size(), "o"));
        std::vector<std::string> walked;
        // Reads the same list again through the table's own iteration, where the values come as
        // views instead of the copies getOrDefault() makes.
        for (const auto& [key, values] : headers) {
            if (key == "x-list") {
                for (std::string_view value : values)
                    walked.emplace_back(value);
            }
        }
        EXPECT_EQ(walked, list);
        EXPECT_EQ(headers.len(), 2u);
    }
}

TEST(HttpHeaders, SetAndDelTakeTheWholeList) {
    HttpHeaders headers;
    // Lengths run from 0 to 999, so the list being replaced mixes one-byte and two-byte length
    // forms.
    for (int i = 0; i < 1000; ++i)
        headers.add("Set-Cookie", std::string(static_cast<std::size_t>(i), 'c'));
    headers.set("set-cookie", "");
    // Setting an empty value leaves a list of one empty value, which differs from having no key;
    // the next add() therefore makes it the second.
    EXPECT_THAT(headers.getOrDefault("Set-Cookie"), ElementsAre(""));
    headers.add("SET-COOKIE", "after");
    EXPECT_THAT(headers.getOrDefault("Set-Cookie"), ElementsAre("", "after"));
    headers.del("Set-Cookie");
    EXPECT_FALSE(headers.hasKey("set-cookie"));
    // The key is created afresh after del(), so nothing of the earlier list may come back.
    headers.add("Set-Cookie", "new");
    EXPECT_THAT(headers.getOrDefault("Set-Cookie"), ElementsAre("new"));
    EXPECT_EQ(headers.len(), 1u);
}

TEST(HttpHeaders, AbsentKeys) {
    HttpHeaders headers;
    headers.add("a", "1");
    headers.del("A");
    EXPECT_FALSE(headers.hasKey("a"));
    EXPECT_EQ(headers.len(), 0u);
    EXPECT_EQ(headers.firstValue("a"), "");
    // The default is returned only because the key is gone; a key holding an empty value would
    // give a list with "" in it.
    EXPECT_THAT(headers.getOrDefault("a", {"d"}), ElementsAre("d"));
    // Deleting a key that was never added must simply do nothing.
    headers.del("never-there");
}

TEST(HttpHeaders, KeysAndValuesAreBytes) {
    using namespace std::string_literals;
    HttpHeaders headers;
    // The s suffix keeps the zero byte; a plain literal would end at it, making the key "x" and
    // the value "v".
    headers.add("x\0y"s, "v\0w"s);
    EXPECT_FALSE(headers.hasKey("x"));
    // Lowercasing has to carry on past the zero byte for "X\0Y" to reach the stored key.
    EXPECT_EQ(headers.firstValue("X\0Y"s), "v\0w"s);
}

TEST(HttpHeaders, TitleCaseMode) {
    EXPECT_EQ(scraper::fetch::toTitleCase("content-LENGTH"), "Content-Length");
    EXPECT_EQ(scraper::fetch::toTitleCase("x--y"), "X--Y");
    HttpHeaders headers(true);
    headers.set("user-agent", "x");
    // Looks at the stored key itself, since a lookup alone would succeed in either mode.
    EXPECT_EQ(headers.begin()->first, "User-Agent");
    EXPECT_TRUE(headers.hasKey("USER-AGENT"));
}

TEST(HttpHeaders, NewTableIsEmpty) {
    auto headers = scraper::fetch::newHttpHeaders();
    // Stops the test on a null pointer, which the next line would dereference.
    ASSERT_NE(headers, nullptr);
    EXPECT_EQ(headers->len(), 0u);
}

} // namespace
