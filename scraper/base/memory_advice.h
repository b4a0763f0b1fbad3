// SPDX-License-Identifier: Apache-2.0
// Advice to the system about blocks of memory: back a large one with huge pages, hand back one
// that will never be read again. Only whole memory pages inside the given range are advised.
//
// What this relies on from the C library's allocator (glibc's): a block of 32 MiB or more
// (hugeRoomFrom, text_room.h), far past its mapping threshold, is mapped on its own, so that
// advice given for the whole pages inside it reaches no other block; and a block of a few
// kilobytes or less shares its pages with others, so that only bytes inside a caller's own block
// are ever advised.
#pragma once

#include "scraper/base/export.h"

#include <cstddef>

namespace scraper::base {

// The size of the huge pages the advice below asks for (x86-64's).
inline constexpr std::size_t hugePageSize = std::size_t{2} << 20;

// Asks for the whole huge pages inside [begin, end) to be used when they are first touched:
// every first touch of a page of a fresh block is a fault, and with 2 MiB pages a 50 MiB block
// takes some 25 of them instead of some 13,000. A system without them ignores it.
SCRAPER_API void adviseHugePages(char* begin, char* end) noexcept;

// Gives the whole memory pages inside [begin, end) back to the system: their bytes read as zeros
// from then on, and they stop counting against the process until written again. Memory that the
// caller's allocator gave it stays the allocator's; only bytes the caller owns may be passed.
// Gives the end of the last page handed back, or begin for a range holding no whole page (the
// place a caller that goes on giving back memory after this range starts from next).
SCRAPER_API char* discardPages(char* begin, char* end) noexcept;

} // namespace scraper::base
