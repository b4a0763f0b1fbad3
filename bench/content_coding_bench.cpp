// SPDX-License-Identifier: Apache-2.0
// Undoing content codings: a compressed page of about a megabyte, and compression bombs below
// and beyond the decoded-size limit. Each case reports the process's peak resident size, which
// means something for one case at a time: run them apart with --benchmark_filter.
#include "scraper/base/error.h"
#include "scraper/fetch/codings/content_coding.h"
#include "scraper/fetch/testing/zlib_test_support.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

namespace {

using scraper::fetch::decodeContent;
using scraper::fetch::testing::compress;
using scraper::fetch::testing::compressZeros;
using scraper::fetch::testing::Wrapper;

constexpr std::size_t mebibyte = std::size_t{1} << 20;
const std::vector<std::string> gzipCoding = {"gzip"};

double peakResidentMebibytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string samplePage(std::size_t size) {
    std::string page = "<html><body>\n";
    for (int i = 0; page.size() < size; ++i)
        page += "<div class=\"item\"><a href=\"/item/" + std::to_string(i) + "\">Item " +
                std::to_string(i * 7919 % 10007) + "</a> <span>" + std::to_string(i * 31) +
                " points</span></div>\n";
    return page;
}

void decodeOnce(benchmark::State& state, const std::string& compressed, std::size_t& decoded) {
    try {
        decoded = decodeContent(gzipCoding, compressed).size();
    } catch (const scraper::base::Error& error) {
        if (error.message() != "decoded body too large")
            state.SkipWithError(error.message().c_str());
        decoded = 0;
    }
}

void run(benchmark::State& state, const std::string& compressed) {
    std::size_t decoded = 0;
    for (auto _ : state) {
        decodeOnce(state, compressed, decoded);
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["compressed_KiB"] = static_cast<double>(compressed.size()) / 1024.0;
    state.counters["decoded_MiB"] = static_cast<double>(decoded) / static_cast<double>(mebibyte);
    state.counters["peak_rss_MiB"] = peakResidentMebibytes();
}

void BM_GzipPage(benchmark::State& state) {
    static const std::string page = samplePage(mebibyte);
    static const std::string compressed = compress(page, Wrapper::gzip);
    run(state, compressed);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_GzipPage)->Unit(benchmark::kMillisecond);

// A megabyte of zeros in about a kilobyte: well below the limit, decoded whole.
void BM_BombOneMegabyte(benchmark::State& state) {
    static const std::string compressed = compressZeros(mebibyte, Wrapper::gzip);
    run(state, compressed);
}
BENCHMARK(BM_BombOneMegabyte)->Unit(benchmark::kMillisecond);

// 200 MiB of zeros in about 200 KiB: decoding stops at 64 MiB with "decoded body too large".
void BM_BombBeyondTheLimit(benchmark::State& state) {
    static const std::string compressed = compressZeros(200 * mebibyte, Wrapper::gzip);
    run(state, compressed);
}
BENCHMARK(BM_BombBeyondTheLimit)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
