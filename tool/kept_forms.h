// SPDX-License-Identifier: Apache-2.0
// The text forms the scrape keeps between their prints, back to back in large blocks: a kept
// form costs its bytes and no allocation or spare room of its own. The scrape keeps and lets go
// of forms in an order where, now and then, none is kept: then every block but the first goes
// back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace scraper::tool {

class KeptForms {
public:
    // Blocks take at most budget bytes in all.
    explicit KeptForms(std::size_t budget) noexcept
        : budget_(budget), blockSize_(std::min(budget, largestBlock)) {}

    // True when a form of size bytes can be kept within the budget.
    bool fits(std::size_t size) const noexcept {
        const std::size_t growth = roomFor(size) ? 0 : std::max(size, blockSize_);
        return growth <= budget_ && footprint_ <= budget_ - growth;
    }

    // A copy of form, valid until it is let go and no other kept form is left. Needs fits().
    std::string_view keep(std::string_view form);

    // Lets one kept form go.
    void letGo() noexcept;

    // The bytes of all blocks.
    std::size_t footprint() const noexcept { return footprint_; }

private:
    static constexpr std::size_t largestBlock = std::size_t{1} << 20;

    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size;
        std::size_t used;
    };

    bool roomFor(std::size_t size) const noexcept {
        return !blocks_.empty() && blocks_[current_].size - blocks_[current_].used >= size;
    }

    std::size_t budget_;
    std::size_t blockSize_;
    std::vector<Block> blocks_;
    std::size_t current_ = 0; // the block that small forms go into
    std::size_t footprint_ = 0;
    std::size_t kept_ = 0;
};

} // namespace scraper::tool
