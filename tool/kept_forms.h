// SPDX-License-Identifier: Apache-2.0
// The text forms the scrape keeps between their prints, back to back in large blocks: a kept
// form costs its bytes and no allocation or spare room of its own. The blocks never take more
// than a budget fixed at the start, and whenever no form is kept any more, all but one block of
// room go back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace scraper::tool {

class KeptForms;

// A form kept in KeptForms, or none (the default, and what is left once it is let go). Moves
// only, so that a form is let go once; one pointer, as the scrape holds one per reported element:
// the form's owner and length lie in the bytes before its bytes. Moving a form onto one that
// holds a form lets that one go first, so its owner must still be there.
class KeptForm {
public:
    KeptForm() noexcept = default;
    KeptForm(KeptForm&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
    KeptForm& operator=(KeptForm&& other) noexcept;

    explicit operator bool() const noexcept { return data_ != nullptr; }

    // The form's bytes; valid until it is let go.
    std::string_view view() const noexcept {
        if (data_ == nullptr)
            return {};
        std::uint32_t size;
        std::memcpy(&size, data_ - sizeof size, sizeof size);
        return {data_, size};
    }

private:
    friend class KeptForms;
    explicit KeptForm(const char* data) noexcept : data_(data) {}

    // The KeptForms that holds the form; the form must be one.
    KeptForms* owner() const noexcept;

    const char* data_ = nullptr;
};

class KeptForms {
public:
    // The blocks take at most budget bytes in all.
    explicit KeptForms(std::size_t budget) noexcept
        : budget_(budget), blockSize_(std::min(budget, largestBlock)) {}

    // A copy of form, kept until it is let go; none when keeping it would pass the budget (or
    // for a form past 2^32 - 1 bytes): then the caller builds it again when it needs it.
    KeptForm keep(std::string_view form);

    // Lets the form go and leaves none in its place; nothing for none.
    void letGo(KeptForm& form) noexcept;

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
    bool fits(std::size_t size) const noexcept;

    std::size_t budget_;
    std::size_t blockSize_;
    std::vector<Block> blocks_;
    std::size_t current_ = 0; // the block that small forms go into
    std::size_t footprint_ = 0;
    std::size_t kept_ = 0;
};

} // namespace scraper::tool
