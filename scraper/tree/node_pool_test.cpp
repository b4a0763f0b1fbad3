// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/poison.h"
#include "scraper/tree/node_pool.h"
#include "scraper/tree/string_table.h"
#include "scraper/tree/xml_node.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace scraper::tree {
namespace {

// Runs body on a thread of its own, so that it starts with an empty pool whatever the tests
// before it left in theirs.
void onFreshPool(const std::function<void()>& body) {
    std::thread thread([&] {
        ASSERT_EQ(pool::chunkBytes(), 0u);
        body();
    });
    thread.join();
}

struct Block {
    void* at;
    std::size_t size;
};

// Fills a block with bytes made of its own address and size, so that one block written over
// by another shows.
void stamp(const Block& b) {
    auto* bytes = static_cast<unsigned char*>(b.at);
    for (std::size_t i = 0; i < b.size; ++i)
        bytes[i] = static_cast<unsigned char>(reinterpret_cast<std::uintptr_t>(b.at) + b.size + i);
}

bool intact(const Block& b) {
    const auto* bytes = static_cast<const unsigned char*>(b.at);
    for (std::size_t i = 0; i < b.size; ++i)
        if (bytes[i] !=
            static_cast<unsigned char>(reinterpret_cast<std::uintptr_t>(b.at) + b.size + i))
            return false;
    return true;
}

// A released block is used again for a block of its size class, before any fresh room: the
// pool grows by no chunk while blocks come and go. A block of another class takes none of them.
TEST(NodePoolTest, ReleasedBlocksAreUsedAgainForTheirSizeClass) {
    onFreshPool([] {
        void* keep = pool::allocate(40); // so that the pool stays when the others go
        void* first = pool::allocate(40);
        void* second = pool::allocate(40);
        void* other = pool::allocate(48);
        pool::release(first, 40);
        pool::release(second, 40);
        void* again[2] = {pool::allocate(33), pool::allocate(40)};
        for (void* block : again)
            EXPECT_TRUE(block == first || block == second);
        EXPECT_NE(again[0], again[1]);
        EXPECT_NE(other, first);
        EXPECT_NE(other, second);
        // Many rounds of taking and giving back need no room beyond the first chunk.
        const std::size_t held = pool::chunkBytes();
        for (int round = 0; round < 100000; ++round)
            pool::release(pool::allocate(40), 40);
        EXPECT_EQ(pool::chunkBytes(), held);
        pool::release(other, 48);
        pool::release(again[0], 33);
        pool::release(again[1], 40);
        pool::release(keep, 40);
        EXPECT_EQ(pool::liveBlocks(), 0u);
    });
}

// Sizes in one 8-byte class share their blocks; blocks of neighbouring classes lie at least a
// class step apart; a block past the largest class comes from operator new, not from a chunk.
TEST(NodePoolTest, SizeClassesAreEightBytesApartUpTo256) {
    onFreshPool([] {
        void* keep = pool::allocate(8);
        for (std::size_t size = 1; size <= 256; ++size) {
            void* block = pool::allocate(size);
            pool::release(block, size);
            const std::size_t classTop = (size + 7) / 8 * 8;
            EXPECT_EQ(pool::allocate(classTop), block) << size;
            pool::release(block, classTop);
        }
        const char* a = static_cast<const char*>(pool::allocate(24));
        const char* b = static_cast<const char*>(pool::allocate(24));
        EXPECT_GE(b - a, 24);
        const std::size_t held = pool::chunkBytes();
        const std::size_t live = pool::liveBlocks();
        void* large = pool::allocate(257);
        EXPECT_EQ(pool::chunkBytes(), held);
        EXPECT_EQ(pool::liveBlocks(), live);
        pool::release(large, 257);
        pool::release(const_cast<char*>(a), 24);
        pool::release(const_cast<char*>(b), 24);
        pool::release(keep, 8);
    });
}

TEST(NodePoolTest, EveryBlockIsAlignedToEightBytes) {
    onFreshPool([] {
        std::vector<Block> blocks;
        for (std::size_t round = 0; round < 3; ++round)
            for (std::size_t size = 1; size <= 300; size += 7)
                blocks.push_back({pool::allocate(size), size});
        for (const Block& b : blocks) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.at) % 8, 0u) << b.size;
            pool::release(b.at, b.size);
        }
    });
}

// Blocks given back in any order leave the others' bytes alone, and the chunks go with the
// last block, whichever it is; the next block then starts a new chunk.
TEST(NodePoolTest, BlocksGoBackInAnyOrderAndTheLastTakesTheChunks) {
    struct Order {
        const char* name;
        std::function<std::size_t(std::size_t, std::size_t)> pick; // (step, count) -> index
    };
    const Order orders[] = {
        {"as taken", [](std::size_t step, std::size_t) { return step; }},
        {"reversed", [](std::size_t step, std::size_t count) { return count - 1 - step; }},
        {"interleaved",
         [](std::size_t step, std::size_t count) {
             return step < (count + 1) / 2 ? 2 * step : 2 * (step - (count + 1) / 2) + 1;
         }},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        onFreshPool([&] {
            // Enough blocks for several chunks, of every class.
            std::vector<Block> blocks;
            for (std::size_t i = 0; i < 20000; ++i)
                blocks.push_back({pool::allocate(8 + i * 13 % 249), 8 + i * 13 % 249});
            for (const Block& b : blocks)
                stamp(b);
            const std::size_t grown = pool::chunkBytes();
            std::vector<bool> gone(blocks.size());
            for (std::size_t step = 0; step < blocks.size(); ++step) {
                const std::size_t index = order.pick(step, blocks.size());
                ASSERT_FALSE(gone[index]);
                ASSERT_TRUE(intact(blocks[index])) << step;
                gone[index] = true;
                pool::release(blocks[index].at, blocks[index].size);
                // A block taken again between releases comes back whole from the free lists.
                if (step % 1000 == 999 && step + 1 < blocks.size()) {
                    Block again{pool::allocate(blocks[index].size), blocks[index].size};
                    stamp(again);
                    ASSERT_TRUE(intact(again));
                    pool::release(again.at, again.size);
                }
            }
            EXPECT_EQ(pool::liveBlocks(), 0u);
            EXPECT_EQ(pool::chunkBytes(), 0u);
            // The pool starts again small, not with the room the many blocks took.
            void* next = pool::allocate(16);
            EXPECT_GT(pool::chunkBytes(), 0u);
            EXPECT_LT(pool::chunkBytes(), grown);
            pool::release(next, 16);
        });
    }
}

#if defined(SCRAPER_ADDRESS_SANITIZER)
// Under AddressSanitizer the pool keeps poisoned what nobody may touch: the bytes after a
// block's size (up to and including its redzone), a released block, and the part of a chunk
// not handed out yet.
TEST(NodePoolTest, AddressSanitizerSeesWhatThePoolHoldsFree) {
    onFreshPool([] {
        auto* keep = static_cast<char*>(pool::allocate(8));
        auto* block = static_cast<char*>(pool::allocate(20));
        EXPECT_EQ(__asan_region_is_poisoned(block, 20), nullptr);
        EXPECT_TRUE(__asan_address_is_poisoned(block + 20));
        EXPECT_TRUE(__asan_address_is_poisoned(block + 24 + pool::detail::redzone - 1));
        EXPECT_TRUE(__asan_address_is_poisoned(block + 24 + pool::detail::redzone + 16));
        pool::release(block, 20);
        EXPECT_TRUE(__asan_address_is_poisoned(block));
        EXPECT_TRUE(__asan_address_is_poisoned(block + 19));
        // Taken again, it is usable again.
        EXPECT_EQ(pool::allocate(24), block);
        EXPECT_EQ(__asan_region_is_poisoned(block, 24), nullptr);
        pool::release(block, 24);
        pool::release(keep, 8);
    });
}
#endif

#if defined(SCRAPER_ADDRESS_SANITIZER)
// The pool's own pointers into its chunks are hidden from LeakSanitizer: a tree that nobody
// releases, and nothing points to any more, shows as a leaked chunk at exit. Made in a frame of
// its own, gone at exit, so that no stale pointer on the stack keeps the tree reachable.
[[gnu::noinline]] void loseATree() {
    alignas(XmlNode) unsigned char lost[sizeof(XmlNode)];
    new (lost) XmlNode(newElement("a"));
    std::memset(lost, 0, sizeof lost);
}

TEST(NodePoolDeathTest, ATreeNeverReleasedShowsAsALeak) {
    EXPECT_EXIT(
        {
            // On this thread, whose pool still points into its chunk at exit.
            loseATree();
            std::exit(0);
        },
        [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; },
        "LeakSanitizer: detected memory leaks");
}
#endif

#if defined(SCRAPER_ADDRESS_SANITIZER)
// One byte read through a pointer the compiler must not reason away.
void touch(const char* at) {
    [[maybe_unused]] volatile char byte = *static_cast<const volatile char*>(at);
}

std::string_view valueOf(const StringTable& table) {
    return (*table.begin()).value;
}

struct Misuse {
    const char* what;
    std::function<void()> act;
};
#endif

// With the pool on, as it ships, AddressSanitizer reports a read just past a node or a table,
// or of one after its release, instead of letting it land in a neighbour's bytes. Another node
// stays alive throughout, so the pool keeps its chunk and the released block is the pool's.
TEST(NodePoolTest, AddressSanitizerSeesIntoNodeAndTableBlocks) {
#if defined(SCRAPER_ADDRESS_SANITIZER)
    const Misuse cases[] = {
        {"past a text node's bytes",
         [] {
             XmlNode node = newTextNode(xnText, "hello");
             XmlNode after = newTextNode(xnText, "world");
             touch(node.text().data() + node.text().size());
         }},
        {"a text node's bytes after its release",
         [] {
             XmlNode stays = newTextNode(xnText, "stays");
             const char* gone = newTextNode(xnText, "hello").text().data();
             touch(gone);
         }},
        {"past an attribute table's last value",
         [] {
             StringTable table = newStringTable({{"href", "x"}});
             XmlNode after = newTextNode(xnText, "world");
             touch(valueOf(table).data() + valueOf(table).size());
         }},
        {"an attribute value after its table's release",
         [] {
             XmlNode stays = newTextNode(xnText, "stays");
             const char* gone = valueOf(newStringTable({{"href", "x"}})).data();
             touch(gone);
         }},
    };
    for (const Misuse& c : cases)
        EXPECT_DEATH(c.act(), "use-after-poison") << c.what;
#else
    GTEST_SKIP() << "built without AddressSanitizer";
#endif
}

} // namespace
} // namespace scraper::tree
