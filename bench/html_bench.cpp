// SPDX-License-Identifier: Apache-2.0
// The HTML reader over real pages: the HTML pages of Debian's python3.11-doc package, read at
// run time and concatenated into one page of about 50 MB. Install them with
// `apt-get install python3.11-doc`; without them every case is skipped with a message.
//
// BM_Tokenizer runs the markup tokenizer alone; BM_ParseHtml builds the tree (the release is
// not timed), plainly and sharing what repeats (shared:1, as the tool does), and reports the tree's
// heap size, measured with mallinfo2, as tree_bytes and as tree_ratio, its size over the page size;
// BM_ParseHtmlPageByPage parses and releases one page at a time, as the tool does; BM_ReleaseTree
// times the release alone.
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
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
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
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
    state.counters["page_bytes"] = benchmark::Counter(static_cast<double>(page.size()));
    state.counters["tree_bytes"] = benchmark::Counter(static_cast<double>(treeBytes));
    state.counters["tree_ratio"] =
        benchmark::Counter(static_cast<double>(treeBytes) / static_cast<double>(page.size()));
}
BENCHMARK(BM_ParseHtml)->ArgName("shared")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The tool's own case: one page at a time, each tree released before the next page.
void BM_ParseHtmlPageByPage(benchmark::State& state) {
    if (!haveCorpus(state))
        return;
    for (auto _ : state) {
        for (const std::string& page : pages()) {
            scraper::tree::XmlNode root = scraper::html::parseHtml(page);
            benchmark::DoNotOptimize(root);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus().size()));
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
