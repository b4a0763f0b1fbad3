// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/http/body_room.h"

#include "scraper/base/memory_pages.h"
#include "scraper/base/out_of_memory.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace scraper::fetch {

void BodyRoom::reserveForLength(std::int64_t contentLength) {
    // Past what a string can hold, std::string would throw std::length_error before asking for
    // memory: such a length is one more that no memory can hold.
    if (static_cast<std::uint64_t>(contentLength) > text_->max_size()) {
        base::allocationFailed();
        throw std::bad_alloc();
    }
    base::reserveText(*text_, static_cast<std::size_t>(contentLength));
}

void BodyRoom::makeRoom(std::size_t extra) {
    base::makeRoom(*text_, extra);
}

void BodyRoom::reserveDecoded(std::size_t inputSize, std::optional<std::size_t> statedSize,
                              std::size_t ratio, std::size_t budget) {
    std::size_t possible = inputSize > budget / ratio ? budget : inputSize * ratio;
    std::size_t guess = std::min(inputSize, base::largeTextRoom / 4) * 4;
    if (statedSize && *statedSize <= possible)
        guess = *statedSize;
    base::reserveText(*text_, std::min(guess, budget) + 1);
}

void BodyRoom::reserve(std::size_t capacity) {
    base::reserveText(*text_, capacity);
}

} // namespace scraper::fetch
