// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/memory_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace scraper::base {

void adviseHugePages(char* begin, char* end) noexcept {
    constexpr auto size = static_cast<std::uintptr_t>(hugePageSize);
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + size - 1) & ~(size - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(size - 1);
    if (first < last)
        static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
}

void discardPages(char* begin, char* end) noexcept {
    static const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + pageSize - 1) & ~(pageSize - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(pageSize - 1);
    if (first >= last)
        return;
    // A failure leaves the pages as they were, which is only a missed saving.
    static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED));
}

} // namespace scraper::base
