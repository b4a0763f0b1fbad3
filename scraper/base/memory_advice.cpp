// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/memory_advice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace scraper::base {
namespace {

// Gives the advice for the whole pages of pageSize bytes inside [begin, end); where they end.
// A failure leaves the pages as they were, which is only a missed saving.
char* advise(char* begin, char* end, std::uintptr_t pageSize, int advice) noexcept {
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + pageSize - 1) & ~(pageSize - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(pageSize - 1);
    if (first >= last)
        return begin;
    static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, advice));
    return begin + (last - reinterpret_cast<std::uintptr_t>(begin));
}

} // namespace

void adviseHugePages(char* begin, char* end) noexcept {
    advise(begin, end, hugePageSize, MADV_HUGEPAGE);
}

char* discardPages(char* begin, char* end) noexcept {
    static const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return advise(begin, end, pageSize, MADV_DONTNEED);
}

} // namespace scraper::base
