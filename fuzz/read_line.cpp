// SPDX-License-Identifier: Apache-2.0
// readLine over a pipe that a feed fills with the fuzz input and then closes: line after line
// until the end of input, each compared with the rule. A line is every byte before the next line
// feed with one carriage return right before it dropped, or, at the end, the bytes left; the end
// of input before any byte is EOFError "EOF reached".
#include "fuzz/support.h"
#include "tool/console.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

// The next line by the rule, and the input after it; false at the end of input.
bool nextExpected(std::string_view& rest, std::string_view& line) {
    if (rest.empty())
        return false;
    const std::size_t feed = rest.find('\n');
    if (feed == std::string_view::npos) {
        line = rest;
        rest = {};
        return true;
    }
    line = rest.substr(0, feed);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    rest.remove_prefix(feed + 1);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    int ends[2];
    if (::pipe(ends) != 0)
        std::abort();
    fuzz::DescriptorFeed feed(ends[1], input);
    std::FILE* stream = ::fdopen(ends[0], "r");
    if (stream == nullptr)
        std::abort();
    std::string_view rest = input;
    std::string_view expected;
    // Every call consumes at least one byte, so the loop ends.
    for (std::size_t lines = 0; lines <= size; ++lines) {
        const bool more = nextExpected(rest, expected);
        try {
            const std::string line = scraper::tool::readLine(stream);
            require(more && line == expected);
        } catch (const scraper::base::Error& error) {
            require(!more && error.kind() == scraper::base::ErrorKind::eofError &&
                    error.message() == "EOF reached");
            break;
        }
    }
    std::fclose(stream);
    return 0;
}
