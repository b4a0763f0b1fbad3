// SPDX-License-Identifier: Apache-2.0
// Storage for tree nodes and attribute tables: blocks of up to 256 bytes from free lists by
// size class (8-byte steps) carved out of large chunks, so that a tree of millions of small
// records costs neither a malloc call nor malloc's bookkeeping per record. Larger blocks go to
// operator new.
//
// Contract: each thread has a pool of its own; a block may be given back on any thread, in any
// order, and taking and giving back on the pool's own thread takes no lock and no atomic
// operation (node_pool_threads.cpp says how the other case works). A pool frees its chunks when
// its last block comes back. Under AddressSanitizer the pool keeps what it holds poisoned (free
// blocks, room not handed out yet, a redzone after every block) and hides its own pointers into
// its chunks from LeakSanitizer, so that a tree never released shows as a leak. The tree's own
// sources are its only callers, so whether it poisons is settled when the tree library is built.
#pragma once

#include "scraper/base/export.h"
#include "scraper/base/poison.h"

#include <cstddef>
#include <cstdint>

namespace scraper::tree::pool {

// The pool's state, here so that the common cases of allocate and release inline: a block from
// a free list or from the current segment, and a block given back to its own thread's free list.
namespace detail {

inline constexpr std::size_t step = 8;
inline constexpr std::size_t largestPooled = 256;
inline constexpr std::size_t classCount = largestPooled / step + 1;
inline constexpr std::size_t redzone = base::addressSanitizer ? step : 0;
inline constexpr std::size_t segmentSize = std::size_t{64} << 10;

// A pointer into a chunk as the pool stores it: flipped under AddressSanitizer (see above), a
// plain pointer otherwise, so that the release build's code stays that of plain pointers.
class Hidden {
public:
    Hidden() = default;
    Hidden(void* pointer) noexcept : stored_(hide(pointer)) {}
    char* get() const noexcept { return show(stored_); }
    explicit operator bool() const noexcept { return get() != nullptr; }

private:
#if defined(SCRAPER_ADDRESS_SANITIZER)
    using Stored = std::uintptr_t;
    static Stored hide(void* pointer) noexcept {
        return ~reinterpret_cast<std::uintptr_t>(pointer);
    }
    static char* show(Stored stored) noexcept {
        return reinterpret_cast<char*>(~stored);
    }
    Stored stored_ = ~std::uintptr_t{0};
#else
    using Stored = char*;
    static Stored hide(void* pointer) noexcept {
        return static_cast<char*>(pointer);
    }
    static char* show(Stored stored) noexcept {
        return stored;
    }
    Stored stored_ = nullptr;
#endif
};

struct FreeBlock {
    Hidden next;
};

// The record on the heap that blocks name as their pool's: the remote list, and what stays of
// the pool once its thread has ended (node_pool.cpp).
struct Owner;

// The first bytes of every segment.
struct SegmentHead {
    Owner* owner;
};

// The head of the segment that block lies in.
inline const SegmentHead& segmentOf(const void* block) noexcept {
    return *reinterpret_cast<const SegmentHead*>(reinterpret_cast<std::uintptr_t>(block) &
                                                 ~(std::uintptr_t{segmentSize} - 1));
}

// Plain data only, so that it needs no destructor: a node released by a static destructor
// after the thread's own destructors have run still finds a usable pool.
struct Pool {
    Hidden free[classCount];
    Hidden bump;
    Hidden end;      // of the current segment
    Hidden chunkEnd; // of the current chunk
    Hidden chunks;
    Owner* owner; // none until the thread's first chunk
    std::size_t nextChunk;
    std::size_t chunkBytes;
    std::size_t live; // blocks handed out and not back in the free lists (remote ones included)
};

extern constinit thread_local Pool pool;

constexpr std::size_t classOf(std::size_t size) noexcept {
    return (size + step - 1) / step;
}

// The other cases: a new segment or chunk, a block for operator new, a block of another
// thread's pool, and the release of the pool's last block, which frees its chunks.
void* allocateSlow(std::size_t size);
void releaseSlow(void* block, std::size_t size) noexcept;
void releaseLast() noexcept;

} // namespace detail

// A block of at least size bytes (1 or more), aligned to 8; never null (std::bad_alloc when out
// of memory). The block's bytes are undefined.
inline void* allocate(std::size_t size) {
    using namespace detail;
    if (size > largestPooled)
        return allocateSlow(size);
    Pool& p = pool;
    const std::size_t index = classOf(size);
    if (auto* block = reinterpret_cast<FreeBlock*>(p.free[index].get()); block != nullptr) {
        base::unpoison(block, sizeof(FreeBlock));
        ++p.live;
        p.free[index] = block->next;
        base::unpoison(block, size);
        return block;
    }
    const std::size_t bytes = index * step + redzone;
    if (static_cast<std::size_t>(p.end.get() - p.bump.get()) >= bytes) {
        ++p.live;
        char* block = p.bump.get();
        p.bump = block + bytes;
        base::unpoison(block, size);
        return block;
    }
    return allocateSlow(size);
}

// Gives back a block that allocate(size) gave, with the same size, on any thread. Blocks may be
// given back in any order. Two threads may give back blocks of the same pool at once, and one
// may give back while the pool's own thread takes blocks.
inline void release(void* block, std::size_t size) noexcept {
    using namespace detail;
    Pool& p = pool;
    if (size > largestPooled || segmentOf(block).owner != p.owner) {
        releaseSlow(block, size);
        return;
    }
    if (--p.live == 0) {
        releaseLast();
        return;
    }
    const std::size_t index = classOf(size);
    base::unpoison(block, sizeof(FreeBlock));
    auto* free = static_cast<FreeBlock*>(block);
    free->next = p.free[index];
    p.free[index] = free;
    base::poison(block, index * step);
}

// Takes the blocks that other threads gave back into the calling thread's pool at once, instead
// of when it next runs out of room, and frees its chunks when none of its blocks is out: for a
// thread that hands its trees to others and builds no more for a while.
void collect() noexcept;

// The bytes of the chunks the calling thread's pool holds; for benchmarks and tests.
std::size_t chunkBytes() noexcept;

// The bytes of the chunks that every pool holds, those of ended threads included; for tests.
std::size_t allChunkBytes() noexcept;

// The blocks the calling thread's pool has handed out and not taken back into its free lists
// (blocks given back on other threads and not yet collected count); for tests.
std::size_t liveBlocks() noexcept;

} // namespace scraper::tree::pool
