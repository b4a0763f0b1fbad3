// SPDX-License-Identifier: Apache-2.0
#include "scraper/tree/node_pool.h"
#include "scraper/tree/string_table.h"
#include "scraper/tree/xml_node.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

namespace scraper::tree {
namespace {

#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SANITIZER_ON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZER_ON 1
#endif
#endif

#if defined(ADDRESS_SANITIZER_ON)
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
    const char* report;
};
#endif

// In a build with AddressSanitizer every node and table is its own allocation, so a read just
// past one or after its release is reported instead of landing in a neighbour's bytes.
TEST(NodePoolTest, AddressSanitizerSeesIntoNodeAndTableBlocks) {
#if defined(ADDRESS_SANITIZER_ON)
    EXPECT_FALSE(pool::pooled);
    const Misuse cases[] = {
        {"past a text node's bytes",
         [] {
             XmlNode node = newTextNode(xnText, "hello");
             touch(node.text().data() + node.text().size());
         },
         "heap-buffer-overflow"},
        {"a text node's bytes after its release",
         [] {
             const char* gone = newTextNode(xnText, "hello").text().data();
             touch(gone);
         },
         "heap-use-after-free"},
        {"past an attribute table's last value",
         [] {
             StringTable table = newStringTable({{"href", "x"}}, matchExact);
             touch(valueOf(table).data() + valueOf(table).size());
         },
         "heap-buffer-overflow"},
        {"an attribute value after its table's release",
         [] {
             const char* gone = valueOf(newStringTable({{"href", "x"}}, matchExact)).data();
             touch(gone);
         },
         "heap-use-after-free"},
    };
    for (const Misuse& c : cases)
        EXPECT_DEATH(c.act(), c.report) << c.what;
#else
    GTEST_SKIP() << "built without AddressSanitizer";
#endif
}

} // namespace
} // namespace scraper::tree
