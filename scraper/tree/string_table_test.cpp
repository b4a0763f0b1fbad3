// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/ascii.h"
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/error.h"
#include "scraper/tree/page.h"
#include "scraper/tree/string_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace scraper::tree {
namespace {

using scraper::base::test::PrintTo;

using namespace std::string_literals;
using namespace std::string_view_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The texts are copied out of the views because a view ends with the next set() or the last
// release, while the result must outlive both. The order of the vector is the slot order, so
// comparing two results compares the order as well as the contents. A default StringTable gives an
// empty vector.
Pairs items(const StringTable& table) {
    Pairs out;
    for (const auto& [key, value] : table)
        out.emplace_back(std::string(key), std::string(value));
    return out;
}

// Built by appending: g++ 12 at -O3 reports a false -Wrestrict overlap for "k" + std::string.
std::string numberedKey(int i) {
    std::string key = "k";
    key += std::to_string(i);
    return key;
}

std::vector<std::string> keys(const StringTable& table) {
    std::vector<std::string> out;
    for (const auto& pair : table)
        out.emplace_back(pair.key);
    return out;
}

// ---- Hash reference values --------------------------------------------------------------------

struct HashCase {
    // Becomes the last part of the GoogleTest test name, so it must be unique within its suite and
    // hold only letters, digits and underscores.
    std::string name;
    std::string key;
    std::uint64_t expected;
};

// The fixture only carries the parameter. The plain TEST(HashTest, ...) further down does not use
// it and runs in a suite of its own.
class HashTest : public testing::TestWithParam<HashCase> {};

TEST_P(HashTest, GivesTheReferenceValue) {
    const HashCase& c = GetParam();
    // The cast to 64 bits also checks the zero extension: 0x98768BE1 has its top bit set, so a
    // sign-extended result would read 0xFFFFFFFF98768BE1 and fail.
    EXPECT_EQ(static_cast<std::uint64_t>(hash(c.key)), c.expected);
}

// MurmurHash3 takes 4-byte blocks and then a tail, so the key lengths matter: 0 has neither, 1 and
// 2 are tail only, 4 is one block without a tail, 5 is one block and one tail byte.
INSTANTIATE_TEST_SUITE_P(ReferenceValues, HashTest,
                         testing::Values(HashCase{"MurmurEmpty", "", 0},
                                         HashCase{"MurmurA", "a", 0x3C2569B2},
                                         HashCase{"MurmurId", "id", 0x98768BE1},
                                         HashCase{"MurmurHref", "href", 0xF068A12E},
                                         HashCase{"MurmurClass", "class", 0xF769F29E},
                                         HashCase{"MurmurValue", "value", 0xD9093F6E}),
                         [](const testing::TestParamInfo<HashCase>& info) {
                             return info.param.name;
                         });

// The sv suffix takes the length from the literal, so "a\0b" has three bytes; a plain C string
// would stop at the zero byte and compare "a" instead.
TEST(HashTest, ZeroBytesCount) {
    EXPECT_NE(hash("a\0b"sv), hash("ab"sv));
    EXPECT_NE(hash("\0"sv), hash(""sv));
}

// ---- Slot orders ------------------------------------------------------------------------------

struct OrderCase {
    std::string name;
    Pairs put;      // in this order
    Pairs expected; // iteration
};

class SlotOrderTest : public testing::TestWithParam<OrderCase> {};

// Fills the table with one set() at a time, starting from 64 empty slots, so the expected order
// follows from home slots and linear probing alone.
TEST_P(SlotOrderTest, IteratesInSlotOrder) {
    const OrderCase& c = GetParam();
    StringTable table = newStringTable();
    for (const auto& [key, value] : c.put)
        table.set(key, value);
    EXPECT_EQ(items(table), c.expected);
}

// The low six bits give class slot 30 and href slot 46, so class comes first whichever is set
// first. value also has home 46: there the first one set takes 46 and the other moves to 47, so
// insertion order shows only between colliding keys.
INSTANTIATE_TEST_SUITE_P(
    Insertions, SlotOrderTest,
    testing::Values(
        OrderCase{
            "HrefThenClass", {{"href", "/h"}, {"class", "c"}}, {{"class", "c"}, {"href", "/h"}}},
        OrderCase{
            "ClassThenHref", {{"class", "c"}, {"href", "/h"}}, {{"class", "c"}, {"href", "/h"}}},
        OrderCase{
            "ValueThenHref", {{"value", "v"}, {"href", "h"}}, {{"value", "v"}, {"href", "h"}}},
        OrderCase{
            "HrefThenValue", {{"href", "h"}, {"value", "v"}}, {{"href", "h"}, {"value", "v"}}},
        OrderCase{"SameKeyTwice", {{"href", "1"}, {"href", "2"}}, {{"href", "2"}}},
        OrderCase{"LongerValueReplaces",
                  {{"id", "x"}, {"id", "a longer value"}},
                  {{"id", "a longer value"}}},
        OrderCase{"EmptyKeyFirst", {{"href", "x"}, {"", ""}}, {{"", ""}, {"href", "x"}}},
        OrderCase{"SrcAndAlt", {{"src", "a.png"}, {"alt", ""}}, {{"src", "a.png"}, {"alt", ""}}},
        OrderCase{
            "ExactCaseIsTwoKeys", {{"href", "1"}, {"HREF", "2"}}, {{"HREF", "2"}, {"href", "1"}}},
        OrderCase{"ZeroByteKeys",
                  {{"a\0b"s, "1"}, {"ab", "2"}, {"a\0b"s, "3\0"s}},
                  {{"ab", "2"}, {"a\0b"s, "3\0"s}}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST(StringTableTest, NewTableIsEmpty) {
    StringTable table = newStringTable();
    EXPECT_EQ(table.len(), 0);
    EXPECT_TRUE(items(table).empty());
    // An unfilled slot must not pass for the empty key, which is a legal key of its own.
    EXPECT_FALSE(table.hasKey(""));
}

// A key's home slot is the low six bits of its hash; iteration shows the slots. value shares
// href's home, so the later of the two probes on to slot 47.
TEST(StringTableTest, SlotsOfCommonAttributeNames) {
    // hash() is never negative, so the remainder by 64 equals the low six bits.
    EXPECT_EQ(hash("href") % 64, 46);
    EXPECT_EQ(hash("class") % 64, 30);
    EXPECT_EQ(hash("value") % 64, 46);
    EXPECT_EQ(hash("src") % 64, 0);
    EXPECT_EQ(hash("alt") % 64, 36);
    StringTable table = newStringTable({{"href", "h"}, {"class", "c"}});
    // Continues with set() on a table made from a list, so value finds 46 taken by href and lands
    // in 47. id has home 33, which gives the slots 30, 33, 46, 47.
    table.set("value", "v");
    table.set("id", "i");
    EXPECT_EQ(keys(table), (std::vector<std::string>{"class", "id", "href", "value"}));
    EXPECT_FALSE(table.hasKey("missing"));
}

// The empty key's home is slot 0; when that is taken it probes on to slot 1, after src.
TEST(StringTableTest, EmptyKeyLandsInSlotZeroUnlessTaken) {
    StringTable table = newStringTable({{"alt", "a"}});
    table.set("", "e");
    EXPECT_EQ(keys(table), (std::vector<std::string>{"", "alt"}));
    EXPECT_TRUE(table.hasKey(""));
    // src has home 0 and comes first in the list, so the empty key moves to slot 1; alt stays in
    // its home, 36.
    StringTable taken = newStringTable({{"src", "a"}, {"", "e"}, {"alt", "b"}});
    EXPECT_EQ(keys(taken), (std::vector<std::string>{"src", "", "alt"}));
}

TEST(StringTableTest, SameKeyTwiceKeepsOneSlot) {
    StringTable table = newStringTable();
    table.set("href", "a");
    table.set("href", "b");
    EXPECT_EQ(table.len(), 1);
    EXPECT_EQ(items(table), (Pairs{{"href", "b"}}));
}

TEST(StringTableTest, KeysMatchByteForByte) {
    // The std::string temporary behind the second key lives only to the end of this statement. The
    // lookups below work because the table keeps its own copy.
    StringTable table = newStringTable({{"href", "x"}, {"a\0b"s, "z"}});
    EXPECT_TRUE(table.hasKey("href"));
    EXPECT_FALSE(table.hasKey("HREF"));
    EXPECT_FALSE(table.hasKey("href "));
    // "a" is the part of the stored key before its zero byte; it must not match, since length
    // counts as well as bytes.
    EXPECT_FALSE(table.hasKey("a"));
    EXPECT_EQ(table.get("a\0b"sv), "z");
    EXPECT_EQ(table.get("Href"), std::nullopt);
    EXPECT_EQ(table.getIgnoringCase("Href"), "x");
}

// The free hasKey() accepts a StringTable without a table and answers false, unlike the members
// checked in NoneRaisesOnUse. A key with an empty value still counts as present.
TEST(StringTableTest, HasKeyWithoutTableIsFalse) {
    StringTable none;
    EXPECT_FALSE(hasKey(none, "href"));
    EXPECT_FALSE(hasKey(none, ""));
    EXPECT_TRUE(items(none).empty());
    EXPECT_TRUE(hasKey(newStringTable({{"href", ""}}), "href"));
}

TEST(StringTableTest, NoneRaisesOnUse) {
    StringTable none;
    EXPECT_THROW(none.set("a", "b"), base::Error);
    EXPECT_THROW((void)none.len(), base::Error);
    EXPECT_THROW((void)none.get("a"), base::Error);
    EXPECT_THROW((void)none.getIgnoringCase("a"), base::Error);
}

TEST(StringTableTest, SharedThroughReferences) {
    StringTable a = newStringTable();
    EXPECT_EQ(a.useCount(), 1);
    StringTable b = a;
    EXPECT_EQ(a.useCount(), 2);
    b.set("x", "1");
    EXPECT_TRUE(a.hasKey("x"));
    // Move assignment swaps the old reference into a local object whose destructor drops it, so
    // the count is back to 1 when this statement ends.
    b = StringTable();
    EXPECT_EQ(a.useCount(), 1);
}

// ---- Against the plain algorithm, written out literally -------------------------------------

// The plain table: a full slot array, rawGet, rawInsert, mustRehash and enlarge, spelled out.
class ReferenceTable {
public:
    // The slot count must stay a power of two, since the probes below wrap with a mask of size -
    // 1. It starts at 64 and only doubles.
    ReferenceTable() : slots_(64) {}

    void set(const std::string& key, const std::string& value) {
        // The lookup comes before the growth check, so replacing a value changes neither the slot
        // count nor the key's slot, however full the array is.
        std::int64_t i = rawGet(key);
        if (i >= 0) {
            slots_[static_cast<std::size_t>(i)].value = value;
            return;
        }
        // The check sees the number of keys before the new one is added. Growing after the
        // insertion instead would double one key early and change the slot order.
        if (mustRehash())
            enlarge();
        rawInsert(slots_, key, value);
        ++counter_;
    }

    // Returns the slot index, or -1 for an absent key. An unfilled slot ends the search, which is
    // sound because keys are never removed, and the loop ends because mustRehash() always leaves
    // unfilled slots.
    std::int64_t rawGet(std::string_view key) const {
        std::uint64_t h = myHash(key) & (slots_.size() - 1);
        while (slots_[h].filled) {
            if (slots_[h].key == key)
                return static_cast<std::int64_t>(h);
            h = (h + 1) & (slots_.size() - 1);
        }
        return -1;
    }

    std::optional<std::string> get(std::string_view key) const {
        std::int64_t i = rawGet(key);
        if (i < 0)
            return std::nullopt;
        return slots_[static_cast<std::size_t>(i)].value;
    }

    Pairs items() const {
        Pairs out;
        for (const Slot& s : slots_)
            if (s.filled)
                out.emplace_back(s.key, s.value);
        return out;
    }

    std::int64_t slotCount() const { return static_cast<std::int64_t>(slots_.size()); }

private:
    struct Slot {
        std::string key;
        std::string value;
        bool filled = false;
    };

    static std::uint64_t myHash(std::string_view key) {
        return static_cast<std::uint64_t>(hash(key));
    }

    bool mustRehash() const {
        // With 64 slots the first test holds from 43 keys on (128 < 129), so the 44th key doubles
        // them; with 128 it holds from 86 (256 < 258), with 256 from 171 (512 < 513). The second
        // test adds nothing at these sizes, as the first holds long before fewer than four slots
        // are left.
        std::uint64_t length = slots_.size();
        std::uint64_t counter = static_cast<std::uint64_t>(counter_);
        return length * 2 < counter * 3 || length - counter < 4;
    }

    // Expects a key that is not in the array and at least one unfilled slot; it neither looks for
    // duplicates nor touches counter_. The array is a parameter so that enlarge() can fill the new
    // one while it reads the old.
    void rawInsert(std::vector<Slot>& slots, const std::string& key, const std::string& value) {
        std::uint64_t h = myHash(key) & (slots.size() - 1);
        while (slots[h].filled)
            h = (h + 1) & (slots.size() - 1);
        slots[h] = Slot{key, value, true};
    }

    // Keys are put in again in old slot order, not in the order they were first set, and this
    // decides who wins a collision in the bigger array. Keys may also part: href and value share
    // home 46 among 64 slots, but among 128 their homes are 46 and 110. counter_ stays, as no key
    // is added.
    void enlarge() {
        std::vector<Slot> bigger(slots_.size() * 2);
        for (const Slot& s : slots_)
            if (s.filled)
                rawInsert(bigger, s.key, s.value);
        slots_ = std::move(bigger);
    }

    std::vector<Slot> slots_;
    // Distinct keys held; set() raises it only when a key is new.
    std::int64_t counter_ = 0;
};

// The value getIgnoringCase should give, from the pairs in slot order: the byte-for-byte match,
// else the first match with "A".."Z" folded.
std::optional<std::string> foldedLookup(const Pairs& inSlotOrder, std::string_view key) {
    // A folded match is only remembered while the walk goes on, because the exact key may sit in a
    // later slot. With HREF = "2" before href = "1", looking up "Href" gives "2", but "href" gives
    // "1".
    std::optional<std::string> folded;
    for (const auto& [k, v] : inSlotOrder) {
        if (k == key)
            return v;
        if (!folded && k.size() == key.size() && base::equalsIgnoringCase(k, key))
            folded = v;
    }
    return folded;
}

// The slots double before the 44th, the 87th and the 172nd key, as the plain table's do; a key
// set again adds none.
TEST(StringTableTest, GrowsAtTheFortyFourthKey) {
    StringTable table = newStringTable();
    ReferenceTable reference;
    // Each step is a number of distinct keys and the slot count expected once they are in. The
    // steps stand in pairs on either side of a doubling.
    const std::pair<int, std::int64_t> steps[] = {{43, 64},  {44, 128},  {86, 128},
                                                  {87, 256}, {171, 256}, {172, 512}};
    int next = 0;
    for (const auto& [count, slots] : steps) {
        for (; next < count; ++next) {
            table.set(numberedKey(next), std::to_string(next));
            reference.set(numberedKey(next), std::to_string(next));
        }
        // At 43, 86 and 171 keys the next new key would double the slots, so setting k0 again here
        // shows that a present key does not.
        table.set("k0", "again");
        reference.set("k0", "again");
        ASSERT_EQ(reference.slotCount(), slots) << count;
        ASSERT_EQ(table.len(), count);
        // StringTable does not expose its slot count. A doubling at the wrong key shows up here as
        // a different iteration order.
        ASSERT_EQ(items(table), reference.items()) << count;
    }
}

struct ModelCase {
    std::string name;
    int operations;
};

class ModelTest : public testing::TestWithParam<ModelCase> {};

TEST_P(ModelTest, MatchesThePlainTableAtEveryStep) {
    const ModelCase& c = GetParam();
    // The fixed seed makes each run repeat the same operations. The raw generator output is
    // reduced with % because the standard fixes that output, but not the results of its
    // distributions.
    std::mt19937 random(1234);
    // Short keys over a small alphabet with case variants, so that folding in getIgnoringCase
    // matters, collisions are frequent and the table grows several times.
    const std::string alphabet = "abAB_c\0"s;
    StringTable table = newStringTable();
    ReferenceTable reference;
    for (int op = 0; op < c.operations; ++op) {
        std::string key;
        // Lengths run from 0 to 8, so the empty key takes part too.
        std::size_t length = random() % 9;
        for (std::size_t i = 0; i < length; ++i)
            key += alphabet[random() % alphabet.size()];
        // The operation number makes each value unique, so a value left over from an earlier set()
        // of the same key cannot pass the check.
        std::string value = std::to_string(op);
        table.set(key, value);
        reference.set(key, value);
        ASSERT_EQ(table.get(key), value) << op;
        ASSERT_EQ(table.len(), static_cast<std::int64_t>(reference.items().size())) << op;
        // The last operation, 5999, is not a multiple of 97, so the second condition is needed to
        // compare the final state, which the lookups below start from.
        if (op % 97 == 0 || op + 1 == c.operations) {
            ASSERT_EQ(items(table), reference.items()) << op;
        }
    }
    // These keys are drawn afresh, so they may be absent or differ from a stored key only in case.
    // That exercises the misses and the folded fallback, which the loop above does not reach.
    for (int probe = 0; probe < 2000; ++probe) {
        std::string key;
        std::size_t length = random() % 9;
        for (std::size_t i = 0; i < length; ++i)
            key += alphabet[random() % alphabet.size()];
        ASSERT_EQ(table.hasKey(key), reference.rawGet(key) >= 0) << key;
        ASSERT_EQ(table.get(key), reference.get(key)) << key;
        ASSERT_EQ(table.getIgnoringCase(key), foldedLookup(reference.items(), key)) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(Random, ModelTest, testing::Values(ModelCase{"Exact", 6000}),
                         [](const testing::TestParamInfo<ModelCase>& info) {
                             return info.param.name;
                         });

// ---- Tables made from a list of pairs ---------------------------------------------------------

struct PairsCase {
    std::string name;
    std::size_t maxPairs; // each list has 0 .. maxPairs pairs
};

class PairsTest : public testing::TestWithParam<PairsCase> {};

// A table made from a list equals the table that set() makes one pair at a time, in the same
// order: slots, keys, last values; and it goes on growing as that one does.
TEST_P(PairsTest, MatchesSetOneByOne) {
    const PairsCase& c = GetParam();
    std::mt19937 random(99);
    const std::string alphabet = "abAB_c\0"s;
    for (int list = 0; list < 400; ++list) {
        std::vector<std::string> texts;
        // The + 1 makes maxPairs itself possible; 0 is possible too, so empty lists are covered.
        const std::size_t count = random() % (c.maxPairs + 1);
        // Even positions are keys of 0 to 3 bytes, odd ones values of 0 to 11. Keys this short
        // repeat within longer lists, which tests that the last value wins.
        for (std::size_t i = 0; i < 2 * count; ++i) {
            std::string text;
            const std::size_t length = random() % (i % 2 == 0 ? 4 : 12);
            for (std::size_t j = 0; j < length; ++j)
                text += alphabet[random() % alphabet.size()];
            texts.push_back(text);
        }
        // The views are taken only after texts is complete. Growing the vector moves its strings,
        // and a short string may keep its bytes inside the object, so earlier views would dangle.
        std::vector<std::pair<std::string_view, std::string_view>> pairs;
        for (std::size_t i = 0; i < count; ++i)
            pairs.emplace_back(texts[2 * i], texts[2 * i + 1]);
        StringTable made = newStringTable(pairs);
        StringTable incremental = newStringTable();
        for (const auto& [key, value] : pairs)
            incremental.set(key, value);
        ASSERT_EQ(items(made), items(incremental)) << list;
        ASSERT_EQ(made.len(), incremental.len()) << list;
        for (const auto& [key, value] : pairs) {
            ASSERT_TRUE(made.hasKey(key)) << list;
            ASSERT_EQ(made.get(key), incremental.get(key)) << list;
            ASSERT_EQ(made.getIgnoringCase(key), foldedLookup(items(made), key)) << list;
        }
        // The alphabet has no z, so this key is sure to be absent.
        ASSERT_FALSE(made.hasKey("zz"));
        ASSERT_EQ(made.get("zz"), std::nullopt);
        // Going on with set() after the list, including keys already present.
        for (int more = 0; more < 50; ++more) {
            // One character, once or twice, gives just 14 possible keys, so 50 rounds are bound to
            // set some of them again.
            std::string key(1 + random() % 2, alphabet[random() % alphabet.size()]);
            std::string value = std::to_string(more);
            made.set(key, value);
            incremental.set(key, value);
        }
        ASSERT_EQ(items(made), items(incremental)) << list;
    }
}

// AroundGrowth allows lists with more than 43 distinct keys, where a table made from a list can no
// longer stay at 64 slots.
INSTANTIATE_TEST_SUITE_P(Lists, PairsTest,
                         testing::Values(PairsCase{"OneKey", 1}, PairsCase{"Few", 6},
                                         PairsCase{"AroundGrowth", 120}),
                         [](const testing::TestParamInfo<PairsCase>& info) {
                             return info.param.name;
                         });

// One builder makes table after table, each as set() one pair at a time would: its pairs, its
// copies of texts that did not stay (made from a text gone before the build), and a name
// repeated a million times, which costs one pair.
TEST(StringTableBuilderTest, MakesTableAfterTableFromViewsAndCopies) {
    StringTableBuilder builder;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::pair<std::string, std::string>> expected;
        for (int i = 0; i < 20 + 30 * round; ++i) {
            std::string key = "k" + std::to_string(i % (15 + 20 * round));
            std::string value =
                std::string(static_cast<std::size_t>(i % 7) * 900, 'v') + std::to_string(i);
            builder.add(builder.copy(key), builder.copy(value)); // the texts go after this
            expected.emplace_back(std::move(key), std::move(value));
        }
        StringTable incremental = newStringTable();
        for (const auto& [key, value] : expected)
            incremental.set(key, value);
        EXPECT_EQ(items(builder.build()), items(incremental));
    }
    static const std::string name = "x";
    for (int i = 0; i < 1'000'000; ++i)
        builder.add(name, i % 2 == 0 ? "even" : "odd");
    builder.add("y", "");
    const StringTable table = builder.build();
    EXPECT_EQ(table.len(), 2);
    EXPECT_EQ(table.get("x"), "odd");
    EXPECT_EQ(table.get("y"), "");
    builder.add("dropped", "");
    builder.clear();
    EXPECT_EQ(builder.build().len(), 0);
}

// A table of one key keeps its slot and lengths in its header; long texts take a block of
// their own, which is given back with its exact size.
TEST(PairsTest, OneKeyWithLongTexts) {
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{70000}}) {
        const std::string key(length, 'k');
        const std::string value(length * 2 + 1, 'v');
        const std::pair<std::string_view, std::string_view> pair(key, value);
        // A span over the single pair selects the span overload; pair, key and value all stay
        // alive across the call.
        StringTable made = newStringTable(std::span(&pair, 1));
        StringTable incremental = newStringTable();
        incremental.set(key, value);
        EXPECT_EQ(items(made), items(incremental)) << length;
        EXPECT_EQ(made.get(key), value) << length;
        EXPECT_EQ(made.len(), 1);
        // "other" differs from any run of k, so this always adds a second key and takes the table
        // out of its one-key form.
        made.set("other", "x");
        incremental.set("other", "x");
        EXPECT_EQ(items(made), items(incremental)) << length;
    }
}

// Long texts that lie in the page being read are the table's views of the page, which they keep
// from going back and hold after the reading and its handle are gone; any other long text is
// held in a block of the table's own: one from copy(), from outside the page, a view given a
// second time, a text of a reading over the caller's own bytes. The table is the one set() makes,
// before and after a set() of its own.
TEST(StringTableBuilderTest, LongTextsOfThePageReferToIt) {
    std::string original(40 * pageTextFrom, '\0'); // past the step at which a reading gives back
    for (std::size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<char>('a' + i % 23);
    const std::string_view in(original);
    const std::string outside(pageTextFrom + 3, 'o');
    SharedPage page{std::string(original)};
    const char* const begin = page.bytes().data();
    const std::string_view text = page.bytes();
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"href", in.substr(4 * pageTextFrom + 5, pageTextFrom)},
        {in.substr(2 * pageTextFrom, pageTextFrom), "long key"},
        {"copied", outside},
        {"outside", outside},
        {"short", in.substr(10, pageTextFrom - 1)}};
    StringTable table;
    StringTable twice;
    StringTable one;
    {
        PageReading reading(page);
        StringTableBuilder builder;
        {
            const PageReading::Hold hold = reading.hold();
            builder.add("href", text.substr(pageTextFrom, pageTextFrom)); // replaced below
            builder.add(text.substr(2 * pageTextFrom, pageTextFrom), "long key");
            builder.add("copied", builder.copy(outside));
            builder.add("outside", outside);
            builder.add("short", text.substr(10, pageTextFrom - 1));
            builder.add("href", text.substr(4 * pageTextFrom + 5, pageTextFrom));
            table = builder.build(reading);
            builder.add("a", text.substr(5 * pageTextFrom + 10, pageTextFrom));
            builder.add("b", text.substr(5 * pageTextFrom + 10, pageTextFrom));
            twice = builder.build(reading);
            builder.add("one", text.substr(6 * pageTextFrom + 10, pageTextFrom + 1));
            one = builder.build(reading);
        }
        reading.readTo(original.size(), [&original] { return original.size(); });
    }
    page = SharedPage();
    StringTable incremental = newStringTable();
    for (const auto& [key, value] : expected)
        incremental.set(key, value);
    EXPECT_EQ(items(table), items(incremental));
    EXPECT_EQ(table.get("href")->data(), begin + 4 * pageTextFrom + 5);
    for (const std::string_view key : {"copied", "outside", "short"})
        EXPECT_FALSE(table.get(key)->data() >= begin && table.get(key)->data() < begin + in.size())
            << key;
    EXPECT_EQ(twice.get("a"), in.substr(5 * pageTextFrom + 10, pageTextFrom));
    EXPECT_EQ(twice.get("b"), in.substr(5 * pageTextFrom + 10, pageTextFrom));
    EXPECT_NE(twice.get("a")->data(), twice.get("b")->data());
    EXPECT_EQ(one.get("one")->data(), begin + 6 * pageTextFrom + 10);
    EXPECT_EQ(one.get("one"), in.substr(6 * pageTextFrom + 10, pageTextFrom + 1));
    table.set("new", "x"); // the table's first set() copies the texts it referred to
    incremental.set("new", "x");
    EXPECT_EQ(items(table), items(incremental));

    PageReading callers(original);
    StringTableBuilder builder;
    builder.add("v", in.substr(0, pageTextFrom));
    const StringTable copied = builder.build(callers);
    EXPECT_EQ(copied.get("v"), in.substr(0, pageTextFrom));
    EXPECT_NE(copied.get("v")->data(), original.data());
}

TEST(PairsTest, FortyThreeDistinctKeysKeepSixtyFourSlots) {
    // Holds all 44 names before any view is taken, the last one being kept back for the step past
    // the limit.
    std::vector<std::string> names;
    for (int i = 0; i < 44; ++i)
        names.push_back(numberedKey(i));
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    for (int i = 0; i < 43; ++i)
        pairs.emplace_back(names[static_cast<std::size_t>(i)], "v");
    pairs.emplace_back(names[0], "again"); // a repeated key adds no slot
    ReferenceTable reference;
    for (const auto& [key, value] : pairs)
        reference.set(std::string(key), std::string(value));
    // The list has 44 pairs but 43 distinct keys, so growth must depend on distinct keys and not
    // on the length of the list.
    EXPECT_EQ(reference.slotCount(), 64);
    EXPECT_EQ(items(newStringTable(pairs)), reference.items());
    EXPECT_EQ(newStringTable(pairs).len(), 43);
    // The 44th distinct key finds 43 in place, and 64 * 2 < 43 * 3 doubles the slots to 128.
    pairs.emplace_back(names[43], "v");
    reference.set(names[43], "v");
    EXPECT_EQ(reference.slotCount(), 128);
    StringTable grown = newStringTable(pairs);
    EXPECT_EQ(items(grown), reference.items());
    EXPECT_EQ(grown.len(), 44);
    for (const std::string& name : names)
        EXPECT_TRUE(grown.hasKey(name)) << name;
}

// ---- Keys that all share one MurmurHash3 value -------------------------------------------------

// MurmurHash3's block step is invertible in the block, so for any first 4-byte block a second
// one can be chosen that brings the state to a fixed value: 8-byte keys that all have the same
// hash, and so share one probe run at every slot count.
std::uint32_t inverse(std::uint32_t odd) {
    // Newton's iteration for the inverse modulo 2^32; the argument must be odd, as even numbers
    // have none. An odd number is its own inverse in the low 3 bits, and each round doubles the
    // correct bits: 3, 6, 12, 24, 48. For 5 the first round gives -115, and 5 * -115 = -575, which
    // is 1 modulo 64.
    std::uint32_t x = odd;
    for (int i = 0; i < 5; ++i)
        x *= 2 - odd * x;
    return x;
}

std::uint32_t blockMix(std::uint32_t k) {
    // How MurmurHash3 scrambles a block before it enters the state. Both factors are odd and the
    // products wrap modulo 2^32, so collidingKey() can undo each step.
    return std::rotl(k * 0xCC9E2D51u, 15) * 0x1B873593u;
}

std::uint32_t blockStep(std::uint32_t h, std::uint32_t k) {
    // One round of the MurmurHash3 block loop: the state h takes in the block k.
    return std::rotl(h ^ blockMix(k), 13) * 5 + 0xE6546B64u;
}

std::string collidingKey(std::uint32_t i) {
    constexpr std::uint32_t target = 0x2545F491u;
    // The state after the first block, starting from seed 0.
    std::uint32_t h1 = blockStep(0, i);
    // Runs blockStep() backwards from target: subtract the constant, divide by 5 through its
    // inverse, rotate back by 13, then remove h1. What is left is the scrambled value the second
    // block must have.
    std::uint32_t mixed = std::rotr((target - 0xE6546B64u) * inverse(5), 13) ^ h1;
    // Undoes blockMix() in reverse order to get the block itself. Since the length is 8 for every
    // key, the tail is empty and the final mixing gets equal input, so the hashes are equal.
    std::uint32_t k2 = std::rotr(mixed * inverse(0x1B873593u), 15) * inverse(0xCC9E2D51u);
    std::string key(8, '\0');
    // Writes both blocks low byte first, as MurmurHash3 reads them, whatever the byte order of the
    // machine. Different i give different first four bytes, so the keys stay distinct.
    for (int b = 0; b < 4; ++b) {
        key[static_cast<std::size_t>(b)] = static_cast<char>(i >> (8 * b));
        key[static_cast<std::size_t>(4 + b)] = static_cast<char>(k2 >> (8 * b));
    }
    return key;
}

// Checks the construction itself, which the two tests below rely on.
TEST(CollidingKeysTest, AllShareOneHash) {
    std::int64_t h = hash(collidingKey(0));
    for (std::uint32_t i = 1; i < 100; ++i)
        EXPECT_EQ(hash(collidingKey(i)), h) << i;
}

TEST(CollidingKeysTest, SlotOrderMatchesThePlainTable) {
    StringTable table = newStringTable();
    ReferenceTable reference;
    // The plain table walks the whole run for each new key, so its work grows with the square of
    // the count, which is why this test stops at 3000.
    for (std::uint32_t i = 0; i < 3000; ++i) {
        // The largest product is below 2^32, so nothing wraps and the keys are distinct.
        std::string key = collidingKey(i * 7919);
        table.set(key, std::to_string(i));
        reference.set(key, std::to_string(i));
    }
    // With one shared home the order depends on where the run wraps round the end of the array and
    // on how each doubling puts the keys back, so an error in either shows here.
    EXPECT_EQ(items(table), reference.items());
}

TEST(CollidingKeysTest, HundredThousandNamesInOneRunStayFast) {
    // Quadratic probing would walk about 5 * 10^9 slots here and time the test out.
    constexpr std::uint32_t count = 100000;
    StringTable table = newStringTable();
    for (std::uint32_t i = 0; i < count; ++i)
        table.set(collidingKey(i), "v");
    EXPECT_EQ(table.len(), count);
    for (std::uint32_t i = 0; i < count; ++i)
        ASSERT_TRUE(table.hasKey(collidingKey(i))) << i;
    // This key has the same hash as every stored one, so only comparing its bytes can show that it
    // is absent.
    EXPECT_FALSE(table.hasKey(collidingKey(count)));
    // Counted by walking the table, independently of len(), to show that iteration visits each key
    // once even in so long a run.
    std::int64_t filled = 0;
    for ([[maybe_unused]] const auto& pair : table)
        ++filled;
    EXPECT_EQ(filled, count);
}

} // namespace
} // namespace scraper::tree
