// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/text_room.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace scraper::fetch {
namespace {

constexpr std::uintptr_t hugePageSize = std::uintptr_t{2} << 20;

// Every first touch of a page of a fresh block is a fault; with 2 MiB pages a 50 MiB body takes
// some 25 of them instead of some 13,000. The advice only covers the whole huge pages inside
// the block, and a system without them ignores it.
void adviseHugePages(const std::string& text) {
    auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    std::uintptr_t end = begin + text.capacity();
    begin = (begin + hugePageSize - 1) & ~(hugePageSize - 1);
    end &= ~(hugePageSize - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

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
    adviseHugePages(room);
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

} // namespace scraper::fetch
