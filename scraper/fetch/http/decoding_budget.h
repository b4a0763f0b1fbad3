// SPDX-License-Identifier: Apache-2.0
// What decoding a response's body may produce, as one budget that every decoding stage spends
// from.
#pragma once

#include "scraper/base/export.h"

#include <cstddef>

namespace scraper::fetch {

// The largest decoded body for a received body of receivedSize bytes: 64 times that, at least
// 64 MiB.
SCRAPER_API std::size_t decodedSizeLimit(std::size_t receivedSize) noexcept;

// What decoding one response's body may still produce. It is made once per response, from the
// bytes its body took on the wire (the chunks' data where chunks frame it), and every stage that
// decodes the body spends from the same budget: the transfer codings, then the content codings.
// So no chain of codings, however it is spread over the two headers, decodes more than
// decodedSizeLimit() of what was received in all. What gzip and deflate produce is spent; undoing
// chunked inside other transfer codings only drops framing and spends nothing.
class SCRAPER_API DecodingBudget {
public:
    explicit DecodingBudget(std::size_t receivedSize) noexcept
        : left_(decodedSizeLimit(receivedSize)) {}

    // The bytes the stages may still produce.
    std::size_t left() const noexcept { return left_; }

    // Counts size bytes produced; size is at most left().
    void spend(std::size_t size);

private:
    std::size_t left_;
};

} // namespace scraper::fetch
