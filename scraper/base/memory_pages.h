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
#include <limits>
#include <string>
#include <vector>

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

// A text that is read once, from start to end, and gives the memory of the part already read
// back to the system as the reading goes, a megabyte or more at a time, so that the text and
// what is made of it are not both held whole. The reader says how far back it may still read;
// this owner gives back the whole pages before that, and nothing else decides it. The bytes
// given back read as zeros afterwards; under AddressSanitizer they are poisoned, so that a read
// of them is reported.
class SCRAPER_API ReadOnceText {
public:
    // Gives nothing back: for a text that stays the caller's.
    ReadOnceText() noexcept = default;

    // The memory of text's bytes may be given back as they are read. text must outlive this
    // object and keep its bytes where they are until then.
    explicit ReadOnceText(std::string& text) noexcept
        : data_(text.data()), size_(text.size()), nextRelease_(releaseStep) {}

    // Ends the reading. Once a range is kept, the text outlives the reading, as something made of
    // it refers to it: what is left of it then goes back too, but for the kept ranges. The bytes
    // given back stay poisoned, for the text's owner to unpoison before it frees the text.
    ~ReadOnceText();

    ReadOnceText(const ReadOnceText&) = delete;
    ReadOnceText& operator=(const ReadOnceText&) = delete;

    // True when the reading, now at position, has gone a step past the last release: then
    // releaseBefore is worth calling. Cheap, for a call after every step of the reading.
    bool due(std::size_t position) const noexcept { return position >= nextRelease_; }

    // Gives back the whole pages before oldestLive, the oldest offset the reading may still
    // read, except those of the kept ranges; position is where the reading stands.
    void releaseBefore(std::size_t oldestLive, std::size_t position) noexcept;

    // The bytes [begin, end) are never given back, as something made of the text refers to
    // them; only the pages wholly outside every kept range go. Each range lies after those
    // kept before it, and after every offset given to releaseBefore so far.
    void keep(std::size_t begin, std::size_t end);

private:
    static constexpr std::size_t releaseStep = std::size_t{1} << 20;

    // Gives back the whole pages in [released_, until) and moves released_ past them.
    void discardUpTo(std::size_t until) noexcept;
    // Passes the kept ranges that begin before until: what lies before each goes, then
    // released_ moves past it.
    void passKeptBefore(std::size_t until) noexcept;

    struct Range {
        std::size_t begin;
        std::size_t end;
    };
    std::vector<Range> kept_;
    std::size_t nextKept_ = 0; // the kept ranges before this one lie before released_

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t released_ = 0; // the bytes before this offset are given back
    std::size_t nextRelease_ = std::numeric_limits<std::size_t>::max();
    bool keptAny_ = false; // a range was kept
};

} // namespace scraper::base
