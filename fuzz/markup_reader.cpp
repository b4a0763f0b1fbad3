// SPDX-License-Identifier: Apache-2.0
// The markup tokenizer over any bytes: every event stream must end with xmlInputEnd at the first
// zero byte (or the end), the position must never go back, and the reader must move forward:
// a few events at most may pass without the position advancing, so the events are bounded by
// the input's length. A violation aborts.
#include "scraper/html/markup_reader.h"

#include "fuzz/support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// More events than this in a row without the position moving means the reader is stuck. The
// most that occur are an attribute without a name, its error, and the event that then scans on.
constexpr int maxEventsInPlace = 4;

volatile std::size_t sink;

void touch(std::string_view text) {
    if (!text.empty())
        sink = sink + text.size() + static_cast<unsigned char>(text.front()) +
               static_cast<unsigned char>(text.back());
}

void readAll(std::string_view input, scraper::html::MarkupOptions options) {
    const void* zero = std::memchr(input.data(), 0, input.size());
    const std::size_t end =
        zero == nullptr ? input.size()
                        : static_cast<std::size_t>(static_cast<const char*>(zero) - input.data());
    scraper::html::MarkupReader reader(input, "fuzz", options);
    const std::size_t maxEvents = 2 * maxEventsInPlace * (input.size() + 1);
    std::int64_t position = reader.position();
    int inPlace = 0;
    for (std::size_t events = 1;; ++events) {
        reader.next();
        if (events > maxEvents)
            std::abort();
        const std::int64_t now = reader.position();
        if (now < position || now > static_cast<std::int64_t>(end))
            std::abort();
        inPlace = now == position ? inPlace + 1 : 0;
        if (inPlace > maxEventsInPlace)
            std::abort();
        position = now;
        const scraper::html::XmlEventKind kind = reader.kind();
        if (kind > scraper::html::xmlDeclaration)
            std::abort();
        touch(reader.rawData());
        touch(reader.rawData2());
        if (kind == scraper::html::xmlError)
            touch(reader.errorMsg());
        if (kind == scraper::html::xmlInputEnd)
            break;
    }
    if (position != static_cast<std::int64_t>(end))
        std::abort();
    for (int again = 0; again < 2; ++again) {
        reader.next();
        if (reader.kind() != scraper::html::xmlInputEnd || reader.position() != position)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // As the HTML reader opens it, then with the options that the input's length picks, so
    // that every option's off branch is reached too.
    fuzz::mustNotRaise([&] {
        readAll(input, {});
        const unsigned bits = static_cast<unsigned>(size % 15);
        readAll(input, {.reportWhitespace = (bits & 1) != 0,
                        .reportComments = (bits & 2) != 0,
                        .allowUnquotedValues = (bits & 4) != 0,
                        .allowValuelessAttributes = (bits & 8) != 0});
    });
    return 0;
}
