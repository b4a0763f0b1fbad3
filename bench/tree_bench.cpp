// SPDX-License-Identifier: Apache-2.0
// The element tree at scale: a page-like tree of a million nodes and a chain 1,000,000 deep,
// built, searched, printed, scraped and released (the page-like tree also on another thread than
// the one that built it); a chain of links each holding the next div,
// scraped with and without room to keep the forms; and one attribute table with 100,000 names
// that share one hash value, so one probe run.
#include "scraper/tree/string_table.h"
#include "scraper/tree/text_form.h"
#include "scraper/tree/xml_node.h"
#include "tool/entry.h"
#include "tool/scrape.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using scraper::tree::XmlNode;

constexpr int nodesPerBlock = 12;
constexpr int blocks = 1000000 / nodesPerBlock + 1;
constexpr int chainDepth = 1000000;

// One block of twelve nodes, shaped like a page's list item:
// <div><div class id><p>text<a href class>link</a>text</p><ul><li>x</li><li>y</li></ul></div></div>
XmlNode block(int i) {
    XmlNode outer = scraper::tree::newElement("div");
    XmlNode item = scraper::tree::newElement("div");
    scraper::tree::StringTable itemAttrs = scraper::tree::newStringTable({});
    itemAttrs.set("class", "item");
    std::string number = std::to_string(i);
    std::string id = "i";
    id += number;
    itemAttrs.set("id", id);
    item.setAttrs(std::move(itemAttrs));
    XmlNode p = scraper::tree::newElement("p");
    std::string about = "Some text about item ";
    about += number;
    about += ' ';
    p.add(scraper::tree::newText(std::move(about)));
    XmlNode a = scraper::tree::newElement("a");
    scraper::tree::StringTable linkAttrs = scraper::tree::newStringTable({});
    std::string href = "/items/";
    href += number;
    href += "/details.html";
    linkAttrs.set("href", href);
    linkAttrs.set("class", "nav");
    a.setAttrs(std::move(linkAttrs));
    a.add(scraper::tree::newText("link"));
    p.add(std::move(a));
    p.add(scraper::tree::newText(" & more"));
    XmlNode ul = scraper::tree::newElement("ul");
    for (const char* t : {"x", "y"}) {
        XmlNode li = scraper::tree::newElement("li");
        li.add(scraper::tree::newText(t));
        ul.add(std::move(li));
    }
    item.add(std::move(p));
    item.add(std::move(ul));
    outer.add(std::move(item));
    return outer;
}

XmlNode millionNodeTree() {
    XmlNode body = scraper::tree::newElement("body");
    for (int i = 0; i < blocks; ++i)
        body.add(block(i));
    return body;
}

// 1,000,000 nested elements, each with a text before its child, so the text form stays at
// indent 0 and linear; an "a" every other level.
XmlNode deepChain() {
    XmlNode root = scraper::tree::newElement("div");
    XmlNode n = root;
    for (int i = 1; i < chainDepth; ++i) {
        XmlNode child = scraper::tree::newElement(i % 2 == 0 ? "div" : "a");
        n.add(scraper::tree::newText("x"));
        n.add(child);
        n = std::move(child);
    }
    return root;
}

// 1,000,000 nested div elements with one link at the bottom: the scrape prints it 10^6 times.
XmlNode nestedDivs() {
    XmlNode root = scraper::tree::newElement("body");
    XmlNode n = root;
    for (int i = 0; i < chainDepth; ++i) {
        XmlNode div = scraper::tree::newElement("div");
        n.add(div);
        n = std::move(div);
    }
    XmlNode a = scraper::tree::newElement("a");
    a.setAttrs(scraper::tree::newStringTable({{"href", "/x"}}));
    a.add(scraper::tree::newText("x"));
    n.add(std::move(a));
    return root;
}

void BM_BuildMillionNodes(benchmark::State& state) {
    for (auto _ : state) {
        XmlNode root = millionNodeTree();
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        root = XmlNode();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * blocks * nodesPerBlock);
}

void BM_FindAllMillionNodes(benchmark::State& state) {
    XmlNode root = millionNodeTree();
    for (auto _ : state) {
        std::vector<XmlNode> found = scraper::tree::findAll(root, "a");
        benchmark::DoNotOptimize(found.data());
        state.PauseTiming();
        found.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * blocks * nodesPerBlock);
}

void BM_PrintMillionNodes(benchmark::State& state) {
    XmlNode root = millionNodeTree();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = scraper::tree::toText(root);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ReleaseMillionNodes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        XmlNode root = millionNodeTree();
        state.ResumeTiming();
        root = XmlNode();
    }
    state.SetItemsProcessed(state.iterations() * blocks * nodesPerBlock);
}

// The same tree built on a thread that has ended by the time it is released here: every block
// goes back to that thread's pool, which the last one frees.
void BM_ReleaseMillionNodesOfAnEndedThread(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        XmlNode root;
        std::thread([&] { root = millionNodeTree(); }).join();
        state.ResumeTiming();
        root = XmlNode();
    }
    state.SetItemsProcessed(state.iterations() * blocks * nodesPerBlock);
}

void BM_ScrapeMillionNodes(benchmark::State& state) {
    XmlNode root = millionNodeTree();
    const scraper::tool::Entry entry{"", "a", "div", "", "href"};
    std::size_t lines = 0;
    for (auto _ : state) {
        lines = 0;
        scraper::tool::getEntryFromHtml(entry, root, [&](scraper::tool::LineTexts) { ++lines; });
    }
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_BuildDeepChain(benchmark::State& state) {
    for (auto _ : state) {
        XmlNode root = deepChain();
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        root = XmlNode();
        state.ResumeTiming();
    }
}

void BM_FindAllDeepChain(benchmark::State& state) {
    XmlNode root = deepChain();
    for (auto _ : state) {
        std::vector<XmlNode> found = scraper::tree::findAll(root, "a");
        benchmark::DoNotOptimize(found.data());
        state.PauseTiming();
        found.clear();
        state.ResumeTiming();
    }
}

void BM_PrintDeepChain(benchmark::State& state) {
    XmlNode root = deepChain();
    for (auto _ : state) {
        std::string text = scraper::tree::toText(root);
        benchmark::DoNotOptimize(text.data());
    }
}

void BM_ReleaseDeepChain(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        XmlNode root = deepChain();
        state.ResumeTiming();
        root = XmlNode();
    }
}

// The release of a chain held by a search result: the sequence's nodes each hold the next.
void BM_ReleaseSharedDeepChain(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        XmlNode root = deepChain();
        std::vector<XmlNode> found = scraper::tree::findAll(root, "div");
        root = XmlNode();
        state.ResumeTiming();
        found.clear();
    }
}

void BM_ScrapeMillionNestedDivs(benchmark::State& state) {
    XmlNode root = nestedDivs();
    const scraper::tool::Entry entry{"", "a", "div", "", "href"};
    std::size_t lines = 0;
    for (auto _ : state) {
        lines = 0;
        scraper::tool::getEntryFromHtml(entry, root, [&](scraper::tool::LineTexts) { ++lines; });
    }
    state.counters["lines"] = static_cast<double>(lines);
}

// <html> then "<div>y<a href=1>x" 300 times: each link holds the next div, so each div prints
// the forms of all the links from its own on, 130 MB in all. With room for every form each is
// built once; with none, once per print.
void BM_ScrapeNestedLinkChain(benchmark::State& state) {
    XmlNode root = scraper::tree::newElement("html");
    XmlNode parent = root;
    for (int i = 0; i < 300; ++i) {
        XmlNode div = scraper::tree::newElement("div");
        div.add(scraper::tree::newText("y"));
        XmlNode a = scraper::tree::newElement("a");
        scraper::tree::StringTable attrs = scraper::tree::newStringTable({});
        attrs.set("href", "1");
        a.setAttrs(std::move(attrs));
        a.add(scraper::tree::newText("x"));
        div.add(a);
        parent.add(div);
        parent = std::move(a);
    }
    const scraper::tool::Entry entry{"", "a", "div", "", "href"};
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        scraper::tool::getEntryFromHtml(
            entry, root,
            [&](scraper::tool::LineTexts texts) {
                for (std::string_view text : texts)
                    bytes += text.size();
            },
            static_cast<std::size_t>(state.range(0)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// 8-byte names with one MurmurHash3 value: the second block undoes the first.
std::string collidingName(std::uint32_t i) {
    auto inverse = [](std::uint32_t odd) {
        std::uint32_t x = odd;
        for (int k = 0; k < 5; ++k)
            x *= 2 - odd * x;
        return x;
    };
    std::uint32_t k1 = std::rotl(i * 0xCC9E2D51u, 15) * 0x1B873593u;
    std::uint32_t h1 = std::rotl(k1, 13) * 5 + 0xE6546B64u;
    std::uint32_t mixed = std::rotr((0x2545F491u - 0xE6546B64u) * inverse(5), 13) ^ h1;
    std::uint32_t k2 = std::rotr(mixed * inverse(0x1B873593u), 15) * inverse(0xCC9E2D51u);
    std::string name(8, '\0');
    for (int b = 0; b < 4; ++b) {
        name[static_cast<std::size_t>(b)] = static_cast<char>(i >> (8 * b));
        name[static_cast<std::size_t>(4 + b)] = static_cast<char>(k2 >> (8 * b));
    }
    return name;
}

void BM_TableCollidingNames(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < count; ++i)
        names.push_back(collidingName(i));
    for (auto _ : state) {
        scraper::tree::StringTable table = scraper::tree::newStringTable({});
        for (const std::string& name : names)
            table.set(name, "v");
        bool all = true;
        for (const std::string& name : names)
            all = all && table.hasKey(name);
        benchmark::DoNotOptimize(all);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_TableFiveAttributes(benchmark::State& state) {
    for (auto _ : state) {
        scraper::tree::StringTable table = scraper::tree::newStringTable({});
        table.set("href", "/items/12345/details.html");
        table.set("class", "nav");
        table.set("id", "link-12345");
        table.set("title", "Details");
        table.set("rel", "nofollow");
        benchmark::DoNotOptimize(table.hasKey("href"));
    }
}

} // namespace

BENCHMARK(BM_BuildMillionNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAllMillionNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintMillionNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseMillionNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseMillionNodesOfAnEndedThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeMillionNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildDeepChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAllDeepChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintDeepChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseDeepChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseSharedDeepChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeMillionNestedDivs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeNestedLinkChain)
    ->Arg(0)
    ->Arg(std::int64_t{1} << 40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableCollidingNames)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableFiveAttributes);

BENCHMARK_MAIN();
