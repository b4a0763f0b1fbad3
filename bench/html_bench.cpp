// SPDX-License-Identifier: Apache-2.0
// The HTML reader over real pages: the HTML pages of Debian's python3.11-doc package, read at
// run time and concatenated into one page of about 50 MB. Install them with
// `apt-get install python3.11-doc`; without them every case is skipped with a message.
//
// BM_Tokenizer runs the markup tokenizer alone; BM_ParseHtml builds the tree (the release is
// not timed), plainly and sharing what repeats (shared:1, as the tool does), and reports the tree's
// heap size, measured with mallinfo2, as tree_bytes and as tree_ratio, its size over the page size;
// BM_ParseHtmlPage does the same through parseHtmlPage, the tool's path, which owns the page and
// gives its memory back as it reads (the copy of the page it is handed, made in a room as the
// tool receives a body, is not timed);
// BM_ParseHtmlPageByPage parses and releases one page at a time; BM_ReleaseTree times the release
// alone. Every parsing case reports MB_per_s, decimal megabytes of page a second.
#include "scraper/base/text_room.h"
#include "scraper/html/html_parser.h"
#include "scraper/html/markup_reader.h"
#include "scraper/tree/xml_node.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr const char* docsFolder = "/usr/share/doc/python3.11/html";

// Every .html file under the folder, in path order; empty when there is none.
const std::vector<std::string>& pages() {
    static const std::vector<std::string> all = [] {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(docsFolder, error), end;
             !error && it != end; it.increment(error)) {
            if (it->is_regular_file() && it->path().extension() == ".html")
                files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        std::vector<std::string> texts;
        for (const std::filesystem::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            texts.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
        return texts;
    }();
    return all;
}

// The pages concatenated into one.
const std::string& corpus() {
    static const std::string page = [] {
        std::string all;
        for (const std::string& text : pages())
            all += text;
        return all;
    }();
    return page;
}

// The page bytes of each iteration as decimal megabytes a second.
void reportMegabytesPerSecond(benchmark::State& state, std::size_t pageBytes) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pageBytes));
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(pageBytes) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

bool haveCorpus(benchmark::State& state) {
    if (!corpus().empty())
        return true;
    state.SkipWithError("no pages under /usr/share/doc/python3.11/html: "
                        "apt-get install python3.11-doc");
    return false;
}

std::int64_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

void reportTree(benchmark::State& state, std::size_t pageBytes, std::int64_t treeBytes) {
    reportMegabytesPerSecond(state, pageBytes);
    state.counters["page_bytes"] = benchmark::Counter(static_cast<double>(pageBytes));
    state.counters["tree_bytes"] = benchmark::Counter(static_cast<double>(treeBytes));
    state.counters["tree_ratio"] =
        benchmark::Counter(static_cast<double>(treeBytes) / static_cast<double>(pageBytes));
}

void BM_Tokenizer(benchmark::State& state) {
    if (!haveCorpus(state))
        return;
    const std::string& page = corpus();
    std::int64_t events = 0;
    for (auto _ : state) {
        scraper::html::MarkupReader reader(page, "unknown_html_doc");
        do {
            reader.next();
            benchmark::DoNotOptimize(reader.rawData().size());
            ++events;
        } while (reader.kind() != scraper::html::xmlInputEnd);
    }
    reportMegabytesPerSecond(state, page.size());
    state.counters["events"] =
        benchmark::Counter(static_cast<double>(events) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Tokenizer)->Unit(benchmark::kMillisecond);

// Argument 1: with shareRepeats, as the tool parses.
void BM_ParseHtml(benchmark::State& state) {
    if (!haveCorpus(state))
        return;
    const std::string& page = corpus();
    const scraper::html::ParseOptions options{.shareRepeats = state.range(0) != 0};
    std::int64_t treeBytes = 0;
    for (auto _ : state) {
        const std::int64_t before = heapInUse();
        scraper::tree::XmlNode root = scraper::html::parseHtml(page, options);
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        treeBytes = heapInUse() - before;
        root = scraper::tree::XmlNode();
        state.ResumeTiming();
    }
    reportTree(state, page.size(), treeBytes);
}
BENCHMARK(BM_ParseHtml)->ArgName("shared")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// As BM_ParseHtml, through the path the tool takes: the parse is handed the page and gives the
// memory of what it has read back as it goes. The copy it is handed is made outside the timing;
// tree_bytes also counts what the tree still holds of the page.
void BM_ParseHtmlPage(benchmark::State& state) {
    if (!haveCorpus(state))
        return;
    const std::string& page = corpus();
    const scraper::html::ParseOptions options{.shareRepeats = state.range(0) != 0};
    std::int64_t treeBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // In a room like the tool's body, which at this size lies on huge pages, so that giving
        // its memory back costs what it costs the tool: a copy on 4 KiB pages takes the kernel
        // some 5 ms more per parse to take back.
        std::string copy;
        scraper::base::reserveText(copy, page.size());
        copy.append(page);
        const std::int64_t before = heapInUse() - static_cast<std::int64_t>(copy.capacity());
        state.ResumeTiming();
        scraper::tree::XmlNode root = scraper::html::parseHtmlPage(std::move(copy), options);
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        treeBytes = heapInUse() - before;
        root = scraper::tree::XmlNode();
        state.ResumeTiming();
    }
    reportTree(state, page.size(), treeBytes);
}
BENCHMARK(BM_ParseHtmlPage)->ArgName("shared")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One page at a time, each tree released before the next page.
void BM_ParseHtmlPageByPage(benchmark::State& state) {
    if (!haveCorpus(state))
        return;
    for (auto _ : state) {
        for (const std::string& page : pages()) {
            scraper::tree::XmlNode root = scraper::html::parseHtml(page);
            benchmark::DoNotOptimize(root);
        }
    }
    reportMegabytesPerSecond(state, corpus().size());
    state.counters["pages"] = benchmark::Counter(static_cast<double>(pages().size()));
}
BENCHMARK(BM_ParseHtmlPageByPage)->Unit(benchmark::kMillisecond);

void BM_ReleaseTree(benchmark::State& state) {
    if (!haveCorpus(state))
        return;
    const std::string& page = corpus();
    for (auto _ : state) {
        state.PauseTiming();
        scraper::tree::XmlNode root = scraper::html::parseHtml(page);
        state.ResumeTiming();
        root = scraper::tree::XmlNode();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_ReleaseTree)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
