// SPDX-License-Identifier: Apache-2.0
// Storage for tree nodes and attribute tables: blocks of up to 256 bytes come from free lists
// by size class (8-byte steps) carved out of large chunks, so that a tree of millions of small
// records costs neither a malloc call nor malloc's bookkeeping per record. Larger blocks go to
// operator new. One pool per thread and no locking: a block is given back on the thread that
// took it, as the trees are used on one thread. When the last block of a thread's pool is given
// back, its chunks are freed.
#pragma once

#include <cstddef>

namespace scraper::tree::pool {

// Whether nodes and tables come from the per-thread pool (true) or each from its own allocation.
// Sanitizer and fuzz builds give every block its own allocation, so that overruns and uses
// after release are caught per block: the build sets SCRAPER_POOL_OFF for them. AddressSanitizer
// is also detected directly (g++ defines __SANITIZE_ADDRESS__, clang answers __has_feature), for
// programs that compile these sources with it on their own.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCRAPER_POOL_OFF_BY_ASAN
#endif
#endif
#if defined(SCRAPER_POOL_OFF) || defined(__SANITIZE_ADDRESS__) || defined(SCRAPER_POOL_OFF_BY_ASAN)
inline constexpr bool pooled = false;
#else
inline constexpr bool pooled = true;
#endif
#undef SCRAPER_POOL_OFF_BY_ASAN

// The pool's state, here so that the common cases of allocate and release inline: a block from
// a free list or from the current chunk, and a block given back to its free list.
namespace detail {

inline constexpr std::size_t step = 8;
inline constexpr std::size_t largestPooled = 256;
inline constexpr std::size_t classCount = largestPooled / step + 1;

struct FreeBlock {
    FreeBlock* next;
};

struct Chunk;

// Plain data only, so that it needs no destructor: a node released by a static destructor
// after the thread's own destructors have run still finds a usable pool.
struct Pool {
    FreeBlock* free[classCount];
    char* bump;
    char* end;
    Chunk* chunks;
    std::size_t nextChunk;
    std::size_t chunkBytes;
    std::size_t live; // blocks handed out and not given back
};

extern constinit thread_local Pool pool;

// The other cases: a new chunk, a block for operator new, the release of the last block.
void* allocateSlow(std::size_t size);
void releaseSlow(void* block, std::size_t size) noexcept;

} // namespace detail

// A block of at least size bytes, aligned to 8; never null (std::bad_alloc when out of memory).
inline void* allocate(std::size_t size) {
    using namespace detail;
    if (!pooled || size > largestPooled)
        return allocateSlow(size);
    Pool& p = pool;
    const std::size_t index = (size + step - 1) / step;
    if (FreeBlock* block = p.free[index]; block != nullptr) {
        ++p.live;
        p.free[index] = block->next;
        return block;
    }
    const std::size_t bytes = index * step;
    if (static_cast<std::size_t>(p.end - p.bump) >= bytes) {
        ++p.live;
        void* block = p.bump;
        p.bump += bytes;
        return block;
    }
    return allocateSlow(size);
}

// Gives back a block that allocate(size) gave, with the same size.
inline void release(void* block, std::size_t size) noexcept {
    using namespace detail;
    if (!pooled || size > largestPooled || pool.live == 1) {
        releaseSlow(block, size);
        return;
    }
    Pool& p = pool;
    --p.live;
    const std::size_t index = (size + step - 1) / step;
    auto* free = static_cast<FreeBlock*>(block);
    free->next = p.free[index];
    p.free[index] = free;
}

// The bytes of the chunks the calling thread's pool holds; for benchmarks.
std::size_t chunkBytes() noexcept;

} // namespace scraper::tree::pool
