// SPDX-License-Identifier: Apache-2.0
// The segmented stack across its segments' edges: growing, shrinking, and what lies in one run.
#include "scraper/base/segmented_stack.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace {

using scraper::base::SegmentedStack;

constexpr std::size_t first = SegmentedStack<std::size_t>::inFirstSegment;
constexpr std::size_t per = SegmentedStack<std::size_t>::perSegment;

// The segment an index lies in: the first, then segments of per.
std::size_t segmentOf(std::size_t index) {
    return index < first ? 0 : 1 + (index - first) / per;
}

struct Move {
    const char* name;
    std::vector<std::size_t> sizes; // pushed or popped to, in turn, from empty
};

class SegmentedStackTest : public testing::TestWithParam<Move> {};

// The stack holds exactly the values in model, as a vector kept beside it does, and tells where
// a run from an index lies in one segment.
void expectHolds(SegmentedStack<std::size_t>& stack, const std::vector<std::size_t>& model) {
    const std::size_t size = model.size();
    ASSERT_EQ(stack.size(), size);
    ASSERT_EQ(stack.empty(), model.empty());
    if (!model.empty()) {
        EXPECT_EQ(stack.back(), model.back());
    }
    for (std::size_t i = 0; i < size; i += 1 + size / 50)
        EXPECT_EQ(stack[i], model[i]) << i;
    for (std::size_t from :
         {std::size_t{0}, size < first ? 0 : size - (size - first) % per, size - size / 3, size}) {
        const bool oneSegment = from == size || segmentOf(from) == segmentOf(size - 1);
        ASSERT_EQ(stack.inOneSegment(from), oneSegment) << from;
        if (oneSegment) {
            const std::span<std::size_t> run = stack.runFrom(from);
            ASSERT_EQ(run.size(), size - from);
            for (std::size_t i = 0; i < run.size(); ++i)
                EXPECT_EQ(run[i], model[from + i]) << from + i;
        }
    }
}

// Every size it passes through, popping one at a time, dropping down at once, or dropping down
// at once with a push that takes the place of the first element dropped.
TEST_P(SegmentedStackTest, HoldsWhatAVectorHolds) {
    enum Down { popBack, dropMovedOut, dropMovedOutAndPush };
    for (const Down down : {popBack, dropMovedOut, dropMovedOutAndPush}) {
        SCOPED_TRACE(down == popBack        ? "pop_back"
                     : down == dropMovedOut ? "dropMovedOut"
                                            : "dropMovedOutAndPush");
        SegmentedStack<std::size_t> stack;
        std::vector<std::size_t> model;
        for (std::size_t size : GetParam().sizes) {
            while (model.size() < size) {
                stack.push_back(model.size() * 7 + 1);
                model.push_back(model.size() * 7 + 1);
            }
            if (down == dropMovedOut && model.size() > size) {
                stack.dropMovedOut(size);
                model.resize(size);
            }
            if (down == dropMovedOutAndPush && model.size() > size) {
                stack.dropMovedOutAndPush(size, 3);
                model.resize(size);
                model.push_back(3);
                SCOPED_TRACE("pushed");
                expectHolds(stack, model);
            }
            while (model.size() > size) {
                stack.pop_back();
                model.pop_back();
            }
            SCOPED_TRACE(size);
            expectHolds(stack, model);
        }
    }
}

std::string moveName(const testing::TestParamInfo<Move>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SegmentedStackTest,
    testing::Values(
        Move{"WithinTheFirstSegment", {0, 1, 5, 2, 0, 3}},
        Move{"AcrossTheFirstEdge", {first - 1, first, first + 1, first, first - 1, first + 2}},
        Move{"AcrossAMappedEdge",
             {first + per - 1, first + per, first + per + 1, first + per - 2, first + per + 2}},
        Move{"ManySegmentsThenEmpty", {first + 5 * per + 3, first + 2 * per, 0, first + per}},
        Move{"DownToAnEdgeThenUp", {first + 3 * per, first + per, first, first + 4 * per + 1}}),
    moveName);

// What the stack holds at its end is destroyed there, in every segment.
TEST(SegmentedStackLifetimeTest, DestroysWhatItHolds) {
    const auto counted = std::make_shared<int>(0);
    {
        SegmentedStack<std::shared_ptr<int>> stack;
        const std::size_t count = SegmentedStack<std::shared_ptr<int>>::inFirstSegment +
                                  2 * SegmentedStack<std::shared_ptr<int>>::perSegment + 5;
        for (std::size_t i = 0; i < count; ++i)
            stack.push_back(counted);
        EXPECT_EQ(counted.use_count(), static_cast<long>(count) + 1);
        stack.truncate(count / 2);
        EXPECT_EQ(counted.use_count(), static_cast<long>(count / 2) + 1);
    }
    EXPECT_EQ(counted.use_count(), 1);
}

} // namespace
