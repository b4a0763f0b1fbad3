// SPDX-License-Identifier: Apache-2.0
// The memory machinery the other modules share: advice to the system about blocks of memory
// (back a large one with huge pages, hand back one that will never be read again), room for
// texts that grow to many megabytes, and AddressSanitizer's view of memory that a pool or a
// page owner holds but nobody may read.
//
// What this relies on from the C library's allocator (glibc's): a block of 32 MiB or more
// (hugeRoomFrom), far past its mapping threshold, is mapped on its own, so that advice given
// for the whole pages inside it reaches no other block; and a block of a few kilobytes or less
// shares its pages with others, so that only bytes inside a caller's own block are ever advised.
#pragma once

#include "scraper/base/export.h"

#include <cstddef>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define SCRAPER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCRAPER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(SCRAPER_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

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

// Room for texts that a connection fills. A room from hugeRoomFrom bytes on is a block mapped
// on its own (see above) and is backed by huge pages where the system offers them.
inline constexpr std::size_t hugeRoomFrom = std::size_t{32} << 20;

// A text that makeRoom grows past largeTextFrom gets at least largeTextRoom bytes of room.
inline constexpr std::size_t largeTextFrom = std::size_t{1} << 20;
inline constexpr std::size_t largeTextRoom = std::size_t{64} << 20;

// Makes room in text for at least capacity bytes in all.
SCRAPER_API void reserveText(std::string& text, std::size_t capacity);

// Makes room in text for extra more bytes; when it runs out, the capacity at least doubles, so
// that a text grown in many steps is moved only a few times.
SCRAPER_API void makeRoom(std::string& text, std::size_t extra);

// Whether this code is built with AddressSanitizer.
#if defined(SCRAPER_ADDRESS_SANITIZER)
inline constexpr bool addressSanitizer = true;
#else
inline constexpr bool addressSanitizer = false;
#endif

// Under AddressSanitizer, marks [begin, begin + size) as memory nobody may read or write (an
// access is reported as a use after poison) or as usable again; nothing otherwise. For memory
// the caller holds for later, such as a pool's free blocks or the part of a page given back.
inline void poison(const void* begin, std::size_t size) noexcept {
#if defined(SCRAPER_ADDRESS_SANITIZER)
    ASAN_POISON_MEMORY_REGION(begin, size);
#else
    static_cast<void>(begin);
    static_cast<void>(size);
#endif
}

inline void unpoison(const void* begin, std::size_t size) noexcept {
#if defined(SCRAPER_ADDRESS_SANITIZER)
    ASAN_UNPOISON_MEMORY_REGION(begin, size);
#else
    static_cast<void>(begin);
    static_cast<void>(size);
#endif
}

} // namespace scraper::base
