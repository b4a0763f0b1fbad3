// SPDX-License-Identifier: Apache-2.0
// AddressSanitizer's view of memory that a pool or a page owner holds but nobody may read: under
// AddressSanitizer an access to poisoned bytes is reported as a use after poison; in other builds
// these calls are nothing.
#pragma once

#include <cstddef>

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

// Whether this code is built with AddressSanitizer.
#if defined(SCRAPER_ADDRESS_SANITIZER)
inline constexpr bool addressSanitizer = true;
#else
inline constexpr bool addressSanitizer = false;
#endif

// Marks [begin, begin + size) as memory nobody may read or write, or as usable again. For memory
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
