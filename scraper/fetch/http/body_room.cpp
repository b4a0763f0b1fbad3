// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/http/body_room.h"

#include "scraper/base/memory_pages.h"
#include "scraper/base/poison.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace scraper::fetch {
namespace {

// The room reserved for a body whose Content-Length the address space cannot hold.
constexpr std::int64_t roomPastTheAddressSpace = std::int64_t{1} << 30;

// AddressSanitizer's allocator ends the process, instead of throwing, when a block cannot be
// had: a sanitized build reserves no more than the room above, and grows the body past it.
constexpr std::int64_t largestAttempt =
    base::addressSanitizer ? roomPastTheAddressSpace : INT64_MAX;

} // namespace

void BodyRoom::reserveForLength(std::int64_t contentLength) {
    if (contentLength <= roomPastTheAddressSpace) {
        base::reserveText(*text_, static_cast<std::size_t>(contentLength));
        return;
    }
    // A length past what a string can hold is one more that the address space cannot.
    if (contentLength <= largestAttempt &&
        static_cast<std::uint64_t>(contentLength) <= text_->max_size()) {
        try {
            base::reserveText(*text_, static_cast<std::size_t>(contentLength));
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    base::reserveText(*text_, static_cast<std::size_t>(roomPastTheAddressSpace));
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
