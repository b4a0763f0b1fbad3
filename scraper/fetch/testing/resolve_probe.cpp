// SPDX-License-Identifier: Apache-2.0
// Fetches http://<host>/ under the given limits and prints one line: the kind and message of
// the error raised (or "none"), then the milliseconds taken, separated by tabs. The time-limit
// tests run it in a fresh process inside namespaces whose name server never answers.
//     resolve_probe HOST PER_WAIT_MS WHOLE_MS    (a negative limit: none)
#include "scraper/base/error.h"
#include "scraper/fetch/http_client.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace {

std::optional<std::chrono::milliseconds> limitArgument(const char* text) {
    long long count = std::stoll(text);
    if (count < 0)
        return std::nullopt;
    return std::chrono::milliseconds(count);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: resolve_probe HOST PER_WAIT_MS WHOLE_MS\n", stderr);
        return 2;
    }
    scraper::fetch::HttpClient client(
        {.timeLimit = limitArgument(argv[2]), .requestTimeLimit = limitArgument(argv[3])});
    std::string outcome = "none\t";
    auto start = std::chrono::steady_clock::now();
    try {
        client.getContent("http://" + std::string(argv[1]) + "/");
    } catch (const scraper::base::Error& error) {
        outcome = std::string(error.kindName()) + "\t" + error.message();
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    for (char& c : outcome) {
        if (c == '\n')
            c = ' ';
    }
    std::string line = outcome + "\t" + std::to_string(elapsed.count()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
}
