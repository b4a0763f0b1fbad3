// SPDX-License-Identifier: Apache-2.0
// The table of registered element names used from several threads at once; built again under
// ThreadSanitizer (tree_thread_tests), which reports any unordered access to it.
#include "scraper/tree/xml_node.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace scraper::tree {
namespace {

// Names that live for the rest of the program, as registered names must.
const std::vector<std::string>& threadNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        for (int i = 0; i < 40; ++i)
            made.push_back("threaded-name-" + std::to_string(i));
        return made;
    }();
    return names;
}

// Threads register the same names at once, each in its own order, as the names or as copies, and
// make and read elements of them as they go: each name gets one number, the same on every thread,
// and every element shows its own name.
TEST(NameTableThreadsTest, NamesRegisteredOnSeveralThreadsAtOnceGetOneNumberEach) {
    const std::vector<std::string>& names = threadNames();
    constexpr std::size_t threads = 4;
    std::vector<std::vector<std::uint8_t>> numbers(threads,
                                                   std::vector<std::uint8_t>(names.size()));
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (std::size_t step = 0; step < names.size(); ++step) {
                const std::size_t i = (t % 2 == 0 ? step : names.size() - 1 - step);
                // Half the threads register copies, of bytes that go at once.
                const std::uint8_t number =
                    t < threads / 2 ? internNameCopy(std::string(names[i])) : internName(names[i]);
                numbers[t][i] = number;
                if (number == 0)
                    continue; // the table is full; checked below
                const XmlNode element = newElement(number, StringTable(), {});
                EXPECT_EQ(element.tag(), names[i]);
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    std::set<std::uint8_t> distinct;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_NE(numbers[0][i], 0) << names[i];
        distinct.insert(numbers[0][i]);
        for (std::size_t t = 1; t < threads; ++t)
            EXPECT_EQ(numbers[t][i], numbers[0][i]) << names[i] << " on thread " << t;
    }
    EXPECT_EQ(distinct.size(), names.size());
}

} // namespace
} // namespace scraper::tree
