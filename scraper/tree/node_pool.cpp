// SPDX-License-Identifier: Apache-2.0
// The pool on its own thread: chunks, segments and the free lists. The cross-thread part is in
// node_pool_threads.cpp.
#include "scraper/tree/node_pool.h"

#include "scraper/base/memory_advice.h"
#include "scraper/base/out_of_memory.h"
#include "scraper/base/poison.h"
#include "scraper/tree/node_pool_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace scraper::tree::pool {
namespace detail {

// In the first segment of a chunk, after its head.
struct Chunk {
    Hidden next;
    std::size_t size;
};

constinit thread_local Pool pool{};

namespace {

constexpr std::size_t firstChunk = segmentSize;
constexpr std::size_t largestChunk = std::size_t{4} << 20;
constexpr std::size_t firstBlockOffset = sizeof(SegmentHead) + sizeof(Chunk);

static_assert(sizeof(SegmentHead) % step == 0 && sizeof(Chunk) % step == 0,
              "blocks after the heads stay aligned to 8");
static_assert((segmentSize & (segmentSize - 1)) == 0, "segments are found by masking");
static_assert(largestChunk % segmentSize == 0 && base::hugePageSize % segmentSize == 0,
              "every chunk is whole segments, aligned to a segment");
static_assert(firstBlockOffset + largestPooled + redzone <= segmentSize);

std::atomic<std::size_t> heldChunkBytes{0};

void freeChunks(Pool& p) noexcept {
    freeChunkList(p.chunks);
    Owner* owner = p.owner;
    p = Pool{};
    p.owner = owner;
}

// Starts the segment at begin: its head names the pool's owner.
void startSegment(Pool& p, char* begin) noexcept {
    base::unpoison(begin, sizeof(SegmentHead));
    reinterpret_cast<SegmentHead*>(begin)->owner = p.owner;
    p.bump = begin + sizeof(SegmentHead);
    p.end = begin + segmentSize;
}

[[gnu::noinline]] void newChunk(Pool& p) {
    const std::size_t size = p.nextChunk == 0 ? firstChunk : p.nextChunk;
    p.nextChunk = size < largestChunk ? size * 2 : size;
    // A large tree's chunks lie on huge pages: one first-touch fault per 2 MiB instead of one
    // per 4 KiB. Only whole chunks of that size, so that little is held past what is used.
    const bool huge = size % base::hugePageSize == 0;
    void* memory;
    while ((memory = std::aligned_alloc(huge ? base::hugePageSize : segmentSize, size)) == nullptr)
        base::allocationFailed();
    auto* bytes = static_cast<char*>(memory);
    if (huge)
        base::adviseHugePages(bytes, bytes + size);
    base::poison(bytes, size);
    startSegment(p, bytes);
    base::unpoison(p.bump.get(), sizeof(Chunk));
    auto* chunk = reinterpret_cast<Chunk*>(p.bump.get());
    chunk->next = p.chunks;
    chunk->size = size;
    p.chunks = chunk;
    p.bump = bytes + firstBlockOffset;
    p.chunkEnd = bytes + size;
    p.chunkBytes += size;
    heldChunkBytes.fetch_add(size, std::memory_order_relaxed);
}

} // namespace

void freeChunkList(Hidden at) noexcept {
    while (at) {
        auto* chunk = reinterpret_cast<Chunk*>(at.get());
        at = chunk->next;
        const std::size_t size = chunk->size;
        char* memory = reinterpret_cast<char*>(chunk) - sizeof(SegmentHead);
        base::unpoison(memory, size);
        std::free(memory);
        heldChunkBytes.fetch_sub(size, std::memory_order_relaxed);
    }
}

void push(Hidden& list, void* block, std::size_t index) noexcept {
    base::unpoison(block, sizeof(FreeBlock));
    auto* free = static_cast<FreeBlock*>(block);
    free->next = list;
    list = free;
    base::poison(block, index * step);
}

// Reached when allocate's inline part finds neither a free block nor room in the segment.
void* allocateSlow(std::size_t size) {
    if (size > largestPooled)
        return ::operator new(size);
    Pool& p = pool;
    const std::size_t index = classOf(size);
    if (p.owner == nullptr) {
        p.owner = newOwner();
    } else if (remotePending(p.owner)) {
        collectRemote(p);
        if (p.free[index])
            return allocate(size);
    }
    const std::size_t bytes = index * step + redzone;
    if (p.end.get() != p.chunkEnd.get())
        startSegment(p, p.end.get());
    else
        newChunk(p);
    char* block = p.bump.get();
    p.bump = block + bytes;
    base::unpoison(block, size);
    ++p.live;
    return block;
}

// Reached for a block from operator new and a block of another thread's pool.
void releaseSlow(void* block, std::size_t size) noexcept {
    if (size > largestPooled) {
        ::operator delete(block, size);
        return;
    }
    releaseRemote(block, classOf(size));
}

// Reached when release has counted the pool's last block back: no other block is out, and
// none waits in the remote list, which only holds blocks still counted.
void releaseLast() noexcept {
    freeChunks(pool);
}

} // namespace detail

std::size_t chunkBytes() noexcept {
    return detail::pool.chunkBytes;
}

std::size_t allChunkBytes() noexcept {
    return detail::heldChunkBytes.load(std::memory_order_relaxed);
}

std::size_t liveBlocks() noexcept {
    return detail::pool.live;
}

} // namespace scraper::tree::pool
