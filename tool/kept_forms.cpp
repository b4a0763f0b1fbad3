// SPDX-License-Identifier: Apache-2.0
#include "tool/kept_forms.h"

#include <cstring>
#include <limits>
#include <utility>

namespace scraper::tool {

// The room a form takes: its owner, its length, then its bytes.
constexpr std::size_t ownerBytes = sizeof(KeptForms*);
constexpr std::size_t lengthBytes = sizeof(std::uint32_t);
constexpr std::size_t headBytes = ownerBytes + lengthBytes;

KeptForms* KeptForm::owner() const noexcept {
    KeptForms* owner;
    // Forms lie back to back without padding, so this pointer may be misaligned; memcpy reads it
    // at any address.
    std::memcpy(&owner, data_ - headBytes, ownerBytes);
    return owner;
}

KeptForm& KeptForm::operator=(KeptForm&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr)
            owner()->letGo(*this);
        // The owner's count stays as it is, since one handle still holds the form.
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

bool KeptForms::fits(std::size_t size) const noexcept {
    if (size > std::numeric_limits<std::uint32_t>::max())
        return false;
    const std::size_t room = headBytes + size;
    const std::size_t growth = roomFor(room) ? 0 : std::max(room, blockSize_);
    // Testing growth first keeps the subtraction from wrapping. With 8-byte pointers and a budget
    // of 256, a 200-byte form takes 212; a 100-byte one then needs 112, finds 44 left and is
    // refused, as growth would be another 256.
    return growth <= budget_ && footprint_ <= budget_ - growth;
}

KeptForm KeptForms::keep(std::string_view form) {
    if (!fits(form.size()))
        return {};
    const std::size_t room = headBytes + form.size();
    Block* block = nullptr;
    if (roomFor(room)) {
        block = &blocks_[current_];
    } else {
        const std::size_t size = std::max(room, blockSize_);
        // A growing vector moves only the Block records; the char arrays stay put, so pointers in
        // handles remain valid.
        blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size, 0});
        footprint_ += size;
        // A form larger than a block gets one of its own; the small forms stay where they were.
        if (size == blockSize_ || blocks_.size() == 1)
            current_ = blocks_.size() - 1;
        block = &blocks_.back();
    }
    char* at = block->bytes.get() + block->used;
    KeptForms* owner = this;
    std::memcpy(at, &owner, ownerBytes);
    const auto length = static_cast<std::uint32_t>(form.size());
    std::memcpy(at + ownerBytes, &length, lengthBytes);
    if (!form.empty())
        std::memcpy(at + headBytes, form.data(), form.size());
    block->used += room;
    ++kept_;
    // Even an empty form gets a non-null pointer, so it counts as kept.
    return KeptForm(at + headBytes);
}

void KeptForms::letGo(KeptForm& form) noexcept {
    if (!form)
        return;
    form.data_ = nullptr;
    // Room is not reclaimed form by form, only once the last kept one goes.
    if (--kept_ != 0)
        return;
    // A first block made for an oversized form is not kept.
    const bool keepFirst = !blocks_.empty() && blocks_.front().size == blockSize_;
    blocks_.resize(keepFirst ? 1 : 0);
    footprint_ = keepFirst ? blockSize_ : 0;
    if (keepFirst)
        blocks_.front().used = 0;
    current_ = 0;
}

} // namespace scraper::tool
