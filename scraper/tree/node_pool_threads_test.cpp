// SPDX-License-Identifier: Apache-2.0
// Trees built on one thread and released on another. Built into the tree tests and, with
// ThreadSanitizer, into a program of its own (see CMakeLists.txt), which reports any data race
// between a pool's own thread and the threads that give its blocks back.
#include "scraper/tree/node_pool.h"
#include "scraper/tree/string_table.h"
#include "scraper/tree/xml_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace scraper::tree {
namespace {

// The id attribute of item i. g++ 12 takes the inlined std::operator+ for an overlapping copy of
// up to 2^63 bytes (-Wrestrict, a false positive it reports only with optimisation).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::string itemId(int seed, int i) {
    return "i" + std::to_string(seed) + "-" + std::to_string(i);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A page-like tree from every kind of block the tree takes: elements with their own names and
// with children added past their room, texts held in place and in strings of their own,
// attribute tables, and clientData values wide enough for the side table.
XmlNode buildTree(int seed, int items) {
    XmlNode root = newElement("document");
    for (int i = 0; i < items; ++i) {
        XmlNode item = newElement(i % 3 == 0 ? "div" : "list-item-with-a-long-name");
        StringTable attrs = newStringTable({});
        attrs.set("class", "item");
        attrs.set("id", itemId(seed, i));
        item.setAttrs(std::move(attrs));
        item.add(newTextNode(xnText, "short"));
        item.add(newText(std::string(40 + i % 200, 'x')));
        item.add(newComment("c"));
        XmlNode link = newElement("a");
        link.setClientData(i % 5 == 0 ? (std::int64_t{seed} << 40) + i : i % 100);
        item.add(std::move(link));
        item.add(newTextNode(xnCData, std::to_string(i)));
        root.add(std::move(item));
    }
    return root;
}

// What buildTree(seed, items) gives, read back; fails the test where it differs.
void checkTree(const XmlNode& root, int seed, int items) {
    ASSERT_EQ(root.len(), items);
    for (int i = 0; i < items; i += 7) {
        const XmlNode& item = root.children()[static_cast<std::size_t>(i)];
        ASSERT_EQ(item.len(), 5);
        EXPECT_EQ(item.attribute("id"), itemId(seed, i));
        EXPECT_EQ(item.children()[1].text().size(), static_cast<std::size_t>(40 + i % 200));
        EXPECT_EQ(item.children()[3].clientData(),
                  i % 5 == 0 ? (std::int64_t{seed} << 40) + i : i % 100);
        EXPECT_EQ(item.children()[4].text(), std::to_string(i));
    }
}

constexpr int items = 2000;

TEST(PoolThreadsTest, TreesBuiltOnWorkersAreReleasedOnTheThreadThatAsked) {
    const std::size_t before = pool::allChunkBytes();
    for (int round = 0; round < 10; ++round) {
        // Several workers at once, each on a thread of its own that ends with its tree still out.
        std::vector<std::future<XmlNode>> built;
        for (int worker = 0; worker < 4; ++worker)
            built.push_back(std::async(std::launch::async, buildTree, round * 4 + worker, items));
        for (int worker = 0; worker < 4; ++worker) {
            XmlNode tree = built[static_cast<std::size_t>(worker)].get();
            checkTree(tree, round * 4 + worker, items);
        }
    }
    // Every chunk went with the last block released here: the workers' pools are gone.
    EXPECT_EQ(pool::allChunkBytes(), before);
}

// A thread that goes on building while other threads release what it built: its blocks come
// back to it while it takes more, and it reuses them instead of taking new chunks.
TEST(PoolThreadsTest, TreesReleasedOnOtherThreadsComeBackToTheBuilder) {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<XmlNode> handedOver;
    bool done = false;
    auto releaser = [&] {
        for (;;) {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return done || !handedOver.empty(); });
            if (handedOver.empty())
                return;
            XmlNode tree = std::move(handedOver.front());
            handedOver.pop_front();
            guard.unlock();
            changed.notify_all();
            checkTree(tree, 7, items);
            // The release, here, while the builder takes blocks of the same pool.
        }
    };
    std::thread builder([&] {
        std::vector<std::thread> releasers;
        for (int i = 0; i < 3; ++i)
            releasers.emplace_back(releaser);
        std::size_t oneTree = 0;
        std::size_t most = 0;
        for (int round = 0; round < 40; ++round) {
            XmlNode tree = buildTree(7, items);
            if (round == 0)
                oneTree = pool::chunkBytes();
            most = std::max(most, pool::chunkBytes());
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return handedOver.size() < 2; });
            handedOver.push_back(std::move(tree));
            guard.unlock();
            changed.notify_all();
        }
        {
            std::lock_guard guard(lock);
            done = true;
        }
        changed.notify_all();
        for (std::thread& t : releasers)
            t.join();
        // At most two trees wait, three are being released and one is being built: without the
        // blocks coming back, forty trees' chunks would be held.
        EXPECT_LE(most, 12 * oneTree);
        // Every block is back, and with them the chunks.
        pool::collect();
        EXPECT_EQ(pool::liveBlocks(), 0u);
        EXPECT_EQ(pool::chunkBytes(), 0u);
    });
    builder.join();
}

// The blocks of a thread that has ended stay usable, whichever thread releases them and in
// whatever order, and the last of them takes the chunks; blocks released on a thread that
// never took one are given back too.
TEST(PoolThreadsTest, TheLastReleaseAfterTheThreadEndedFreesItsChunks) {
    const std::size_t before = pool::allChunkBytes();
    XmlNode tree;
    std::vector<std::pair<void*, std::size_t>> blocks;
    std::thread([&] {
        tree = buildTree(3, items);
        for (std::size_t size = 1; size <= 256; size += 5)
            blocks.emplace_back(pool::allocate(size), size);
    }).join();
    EXPECT_GT(pool::allChunkBytes(), before);
    std::thread([&] {
        for (std::size_t i = 0; i < blocks.size(); i += 2)
            pool::release(blocks[i].first, blocks[i].second);
    }).join();
    checkTree(tree, 3, items);
    // Half of the tree here, half on another thread.
    std::vector<XmlNode> kept(tree.children().begin(), tree.children().end());
    tree = XmlNode();
    std::thread([&] {
        for (std::size_t i = 0; i < kept.size(); i += 2)
            kept[i] = XmlNode();
    }).join();
    EXPECT_GT(pool::allChunkBytes(), before);
    kept.clear();
    for (std::size_t i = 1; i < blocks.size(); i += 2)
        pool::release(blocks[i].first, blocks[i].second);
    EXPECT_EQ(pool::allChunkBytes(), before);
}

} // namespace
} // namespace scraper::tree
