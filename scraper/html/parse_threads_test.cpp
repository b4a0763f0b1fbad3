// SPDX-License-Identifier: Apache-2.0
// Pages parsed on worker threads and released on the thread that asked for them.
#include "scraper/base/poison.h"
#include "scraper/html/html_parser.h"
#include "scraper/tree/xml_node.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <future>
#include <string>

namespace {

// The resident bytes of this process, from /proc/self/statm.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0;
    std::size_t resident = 0;
    statm >> total >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Some 2 MB of page: divs of links, paragraphs and attributes, some 100,000 nodes.
std::string page() {
    std::string html = "<html><body>";
    for (int i = 0; i < 12000; ++i) {
        const std::string n = std::to_string(i);
        html += "<div class=\"item\" id=\"i" + n + "\"><p>About item " + n +
                " &amp; more</p><a href=\"/items/" + n + "/details.html\">link " + n +
                "</a><span>" + std::string(static_cast<std::size_t>(i % 60), 'x') +
                "</span></div>\n";
    }
    return html + "</body></html>";
}

// Each parse runs on a thread of its own that ends before the tree is released here: what the
// tree took must come back all the same, so a hundred rounds hold what one round holds.
TEST(ParseThreadsTest, PagesParsedOnWorkersAndReleasedHereHoldTheMemoryOfOne) {
    if constexpr (scraper::base::addressSanitizer)
        GTEST_SKIP() << "AddressSanitizer keeps released memory in quarantine";
    const std::string html = page();
    constexpr std::size_t slack = std::size_t{8} << 20;
    std::size_t afterFirst = 0;
    std::size_t most = 0;
    for (int round = 0; round < 100; ++round) {
        scraper::tree::XmlNode tree =
            std::async(std::launch::async, [&] { return scraper::html::parseHtml(html); }).get();
        ASSERT_EQ(scraper::tree::findAll(tree, "a").size(), 12000u);
        most = std::max(most, residentBytes());
        tree = scraper::tree::XmlNode();
        if (round == 0)
            afterFirst = most;
    }
    EXPECT_LE(most, afterFirst + slack) << "resident after the first round " << afterFirst / 1024
                                        << " KiB, at most " << most / 1024 << " KiB";
}

} // namespace
