// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/memory_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

// The advice covers the whole room, so that the bytes written later land on huge pages too.
void adviseHugePagesFor(std::string& text) {
    adviseHugePages(text.data(), text.data() + text.capacity());
}

} // namespace

void adviseHugePages(char* begin, char* end) noexcept {
    advise(begin, end, hugePageSize, MADV_HUGEPAGE);
}

char* discardPages(char* begin, char* end) noexcept {
    static const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return advise(begin, end, pageSize, MADV_DONTNEED);
}

void reserveText(std::string& text, std::size_t capacity) {
    if (capacity <= text.capacity())
        return;
    if (capacity < hugeRoomFrom) {
        text.reserve(capacity);
        return;
    }
    // Advised before the text moves in, so that its bytes too land on huge pages.
    std::string room;
    room.reserve(capacity);
    adviseHugePagesFor(room);
    room.append(text);
    text.swap(room);
}

void makeRoom(std::string& text, std::size_t extra) {
    std::size_t wanted = text.size() + extra;
    if (wanted <= text.capacity())
        return;
    std::size_t capacity = std::max(wanted, 2 * text.capacity());
    // Room not yet written takes no memory: a text past a megabyte moves once into a large
    // room instead of at each doubling, and holds only what it fills.
    if (capacity > largeTextFrom)
        capacity = std::max(capacity, largeTextRoom);
    reserveText(text, capacity);
}

} // namespace scraper::base
