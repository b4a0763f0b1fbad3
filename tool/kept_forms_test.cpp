// SPDX-License-Identifier: Apache-2.0
#include "tool/kept_forms.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace scraper::tool {
namespace {

constexpr std::size_t mebibyte = std::size_t{1} << 20;

struct Held {
    std::string form;
    KeptForm kept;
};

// Keeps forms of varied sizes (some larger than a block) until the budget says no more.
std::vector<Held> keepUntilFull(KeptForms& kept, std::size_t count) {
    std::vector<Held> held;
    for (std::size_t i = 0; i < count; ++i) {
        std::string form(100 + i * 37 % 3000 + (i % 500 == 7 ? 2 * mebibyte : 0),
                         static_cast<char>('a' + i % 26));
        KeptForm copy = kept.keep(form);
        if (!copy)
            break;
        held.push_back({std::move(form), std::move(copy)});
    }
    return held;
}

// Kept forms stay intact while others come and go, the room never passes the budget, and once
// no form is kept the room goes back to at most one block.
TEST(KeptFormsTest, KeepsFormsIntactWithinTheBudget) {
    constexpr std::size_t budget = 8 * mebibyte;
    KeptForms kept(budget);
    std::vector<Held> held = keepUntilFull(kept, 5000);
    ASSERT_GT(held.size(), 1000u);
    EXPECT_LE(kept.footprint(), budget);
    EXPECT_FALSE(kept.keep(std::string(budget, 'x'))); // past the budget, blocks already held
    // Every other one goes; the rest stay as they were, and new ones fit in again.
    for (std::size_t i = 0; i < held.size(); i += 2)
        kept.letGo(held[i].kept);
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (i % 2 == 0)
            ASSERT_FALSE(held[i].kept) << i;
        else
            ASSERT_EQ(held[i].kept.view(), held[i].form) << i;
    }
    for (Held& h : held)
        kept.letGo(h.kept);
    EXPECT_LE(kept.footprint(), mebibyte);
    std::vector<Held> again = keepUntilFull(kept, 5000);
    ASSERT_GT(again.size(), 1000u);
    for (const Held& h : again)
        ASSERT_EQ(h.kept.view(), h.form);
    EXPECT_LE(kept.footprint(), budget);
}

TEST(KeptFormsTest, AFormLargerThanABlockIsKeptWholeBesideSmallOnes) {
    KeptForms kept(8 * mebibyte);
    const std::string small(1000, 's');
    const std::string large(3 * mebibyte, 'L');
    KeptForm first = kept.keep(small);
    KeptForm big = kept.keep(large);
    KeptForm second = kept.keep(small);
    ASSERT_TRUE(first && big && second);
    EXPECT_EQ(first.view(), small);
    EXPECT_EQ(big.view(), large);
    EXPECT_EQ(second.view(), small);
    // The large form costs about its own size beside the small forms' block, not a doubling.
    EXPECT_LT(kept.footprint(), large.size() + mebibyte + 1024);
    kept.letGo(big);
    kept.letGo(first);
    EXPECT_EQ(second.view(), small);
    kept.letGo(second);
    EXPECT_LE(kept.footprint(), mebibyte);
}

TEST(KeptFormsTest, NoRoomKeepsNothing) {
    KeptForms none(0);
    EXPECT_FALSE(none.keep("x"));
    EXPECT_EQ(none.footprint(), 0u);
    KeptForms tiny(256);
    KeptForm one = tiny.keep(std::string(200, 'x'));
    EXPECT_TRUE(one);
    EXPECT_FALSE(tiny.keep(std::string(100, 'y'))); // would pass the budget
    // Small forms fit in what is left until it is used up; then not even an empty one does.
    std::vector<KeptForm> more;
    while (KeptForm form = tiny.keep("z"))
        more.push_back(std::move(form));
    EXPECT_FALSE(more.empty());
    EXPECT_FALSE(tiny.keep(""));
    EXPECT_EQ(one.view(), std::string(200, 'x'));
    EXPECT_LE(tiny.footprint(), 256u);
}

// Letting go empties the handle, and a moved-from or empty handle lets nothing go twice.
TEST(KeptFormsTest, AFormIsLetGoOnce) {
    KeptForms kept(mebibyte);
    KeptForm a = kept.keep("a");
    KeptForm b = kept.keep("b");
    KeptForm moved = std::move(a);
    EXPECT_FALSE(a);
    kept.letGo(a); // nothing: a holds no form any more
    EXPECT_EQ(moved.view(), "a");
    EXPECT_EQ(b.view(), "b");
    kept.letGo(moved);
    EXPECT_FALSE(moved);
    kept.letGo(moved);
    EXPECT_EQ(b.view(), "b"); // still kept: only one form was let go
    kept.letGo(b);
    EXPECT_LE(kept.footprint(), mebibyte);
}

// A form moved onto one that holds a form lets that one go: once the form moved in goes too, no
// form is kept and the room goes back, as after letting both go.
TEST(KeptFormsTest, MovingAFormOntoAnotherLetsTheOtherGo) {
    KeptForms kept(16 * mebibyte);
    const std::string large(3 * mebibyte, 'L');
    KeptForm first = kept.keep(large);
    KeptForm second = kept.keep(large);
    ASSERT_TRUE(first && second);
    EXPECT_GE(kept.footprint(), 2 * large.size());
    first = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(first.view(), large);
    KeptForm& same = first;
    first = std::move(same); // onto itself: nothing goes
    EXPECT_EQ(first.view(), large);
    kept.letGo(first);
    EXPECT_LE(kept.footprint(), mebibyte);
    // And onto an empty one, nothing is let go.
    KeptForm a = kept.keep("a");
    KeptForm none;
    none = std::move(a);
    EXPECT_EQ(none.view(), "a");
    kept.letGo(none);
}

} // namespace
} // namespace scraper::tool
