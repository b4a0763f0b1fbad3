// SPDX-License-Identifier: Apache-2.0
#include "tool/kept_forms.h"

#include <cstring>
#include <limits>

namespace scraper::tool {

bool KeptForms::fits(std::size_t size) const noexcept {
    if (size > std::numeric_limits<std::uint32_t>::max())
        return false;
    const std::size_t growth = roomFor(size) ? 0 : std::max(size, blockSize_);
    return growth <= budget_ && footprint_ <= budget_ - growth;
}

KeptForm KeptForms::keep(std::string_view form) {
    if (!fits(form.size()))
        return {};
    Block* block = nullptr;
    if (roomFor(form.size())) {
        block = &blocks_[current_];
    } else {
        const std::size_t size = std::max(form.size(), blockSize_);
        blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size, 0});
        footprint_ += size;
        // A form larger than a block gets one of its own; the small forms stay where they were.
        if (size == blockSize_ || blocks_.size() == 1)
            current_ = blocks_.size() - 1;
        block = &blocks_.back();
    }
    char* at = block->bytes.get() + block->used;
    if (!form.empty())
        std::memcpy(at, form.data(), form.size());
    block->used += form.size();
    ++kept_;
    return KeptForm(at, static_cast<std::uint32_t>(form.size()));
}

void KeptForms::letGo(KeptForm& form) noexcept {
    if (!form)
        return;
    form = KeptForm();
    if (--kept_ != 0)
        return;
    const bool keepFirst = !blocks_.empty() && blocks_.front().size == blockSize_;
    blocks_.resize(keepFirst ? 1 : 0);
    footprint_ = keepFirst ? blockSize_ : 0;
    if (keepFirst)
        blocks_.front().used = 0;
    current_ = 0;
}

} // namespace scraper::tool
