// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/http/decoding_budget.h"

#include "scraper/base/checks.h"

#include <algorithm>
#include <limits>

namespace scraper::fetch {

std::size_t decodedSizeLimit(std::size_t receivedSize) noexcept {
    constexpr std::size_t atLeast = std::size_t{64} << 20;
    // Half the address space is beyond any text, and leaves room to count one byte past it.
    constexpr std::size_t atMost = std::numeric_limits<std::size_t>::max() / 2;
    if (receivedSize > atMost / 64)
        return atMost;
    return std::max(receivedSize * 64, atLeast);
}

void DecodingBudget::spend(std::size_t size) {
    BASE_ASSERT(size <= left_, "a decoding stage passed its budget");
    left_ -= size;
}

} // namespace scraper::fetch
