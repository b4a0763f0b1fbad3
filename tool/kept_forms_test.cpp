// SPDX-License-Identifier: Apache-2.0
#include "tool/kept_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scraper::tool {
namespace {

// Kept forms stay intact while others come and go, the blocks never pass the budget, and once
// none is kept the blocks shrink back to one.
TEST(KeptFormsTest, KeepsFormsIntactWithinTheBudget) {
    constexpr std::size_t budget = std::size_t{3} << 20;
    KeptForms kept(budget);
    std::vector<std::pair<std::string, std::string_view>> held;
    for (std::size_t i = 0; i < 5000; ++i) {
        std::string form(100 + i * 37 % 3000, static_cast<char>('a' + i % 26));
        if (!kept.fits(form.size()))
            break;
        const std::string_view copy = kept.keep(form);
        held.emplace_back(std::move(form), copy);
        ASSERT_LE(kept.footprint(), budget);
    }
    ASSERT_GT(held.size(), 1000u);
    EXPECT_FALSE(kept.fits(budget)); // a form as large as the budget, with blocks already held
    for (const auto& [form, copy] : held)
        ASSERT_TRUE(copy == form);
    for (std::size_t i = 0; i < held.size(); ++i)
        kept.letGo();
    EXPECT_EQ(kept.footprint(), std::size_t{1} << 20);
}

TEST(KeptFormsTest, ALargeFormHasABlockOfItsOwn) {
    KeptForms kept(std::size_t{8} << 20);
    const std::string small(1000, 's');
    const std::string large(std::size_t{3} << 20, 'L');
    const std::string_view first = kept.keep(small);
    const std::string_view big = kept.keep(large);
    const std::string_view second = kept.keep(small);
    // The small forms share the first block; the large one took exactly its size.
    EXPECT_EQ(second.data(), first.data() + small.size());
    EXPECT_EQ(kept.footprint(), (std::size_t{1} << 20) + large.size());
    EXPECT_TRUE(big == large);
    kept.letGo();
    kept.letGo();
    kept.letGo();
    EXPECT_EQ(kept.footprint(), std::size_t{1} << 20);
}

TEST(KeptFormsTest, NoRoomKeepsNothing) {
    KeptForms none(0);
    EXPECT_FALSE(none.fits(1));
    KeptForms tiny(256);
    EXPECT_TRUE(tiny.fits(200));
    tiny.keep(std::string(200, 'x'));
    EXPECT_FALSE(tiny.fits(100)); // a second block would pass the budget
    EXPECT_TRUE(tiny.fits(56));
}

} // namespace
} // namespace scraper::tool
