// SPDX-License-Identifier: Apache-2.0
#include "scraper/tree/node_pool.h"

#include "scraper/base/memory_pages.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace scraper::tree::pool {
namespace detail {

struct Chunk {
    Hidden next;
    std::size_t size;
};

constinit thread_local Pool pool{};

namespace {

constexpr std::size_t firstChunk = std::size_t{64} << 10;
constexpr std::size_t largestChunk = std::size_t{4} << 20;

static_assert(sizeof(Chunk) % step == 0, "blocks after the header stay aligned to 8");

[[gnu::noinline]] void* fromNewChunk(Pool& p, std::size_t bytes) {
    std::size_t size = p.nextChunk == 0 ? firstChunk : p.nextChunk;
    p.nextChunk = size < largestChunk ? size * 2 : size;
    // A large tree's chunks lie on huge pages: one first-touch fault per 2 MiB instead of one
    // per 4 KiB. Only whole chunks of that size, so that little is held past what is used.
    const bool huge = size % base::hugePageSize == 0;
    void* memory = huge ? std::aligned_alloc(base::hugePageSize, size) : std::malloc(size);
    if (memory == nullptr)
        throw std::bad_alloc();
    char* bytesOf = static_cast<char*>(memory);
    if (huge)
        base::adviseHugePages(bytesOf, bytesOf + size);
    auto* chunk = static_cast<Chunk*>(memory);
    chunk->next = p.chunks;
    chunk->size = size;
    p.chunks = chunk;
    p.chunkBytes += size;
    base::poison(bytesOf + sizeof(Chunk), size - sizeof(Chunk));
    p.bump = bytesOf + sizeof(Chunk) + bytes;
    p.end = bytesOf + size;
    return bytesOf + sizeof(Chunk);
}

void freeChunks(Pool& p) noexcept {
    for (Hidden at = p.chunks; at;) {
        auto* chunk = reinterpret_cast<Chunk*>(at.get());
        at = chunk->next;
        base::unpoison(chunk, chunk->size);
        std::free(chunk);
    }
    p = Pool{};
}

} // namespace

// Reached when allocate's inline part finds neither a free block nor room in the chunk.
void* allocateSlow(std::size_t size) {
    if (size > largestPooled)
        return ::operator new(size);
    Pool& p = pool;
    const std::size_t bytes = classOf(size) * step + redzone;
    void* block = fromNewChunk(p, bytes);
    base::unpoison(block, size);
    ++p.live;
    return block;
}

// Reached for a block from operator new and for the pool's last block.
void releaseSlow(void* block, std::size_t size) noexcept {
    if (size > largestPooled) {
        ::operator delete(block, size);
        return;
    }
    Pool& p = pool;
    if (--p.live == 0) {
        freeChunks(p);
        return;
    }
    const std::size_t index = classOf(size);
    base::unpoison(block, sizeof(FreeBlock));
    auto* free = static_cast<FreeBlock*>(block);
    free->next = p.free[index];
    p.free[index] = free;
    base::poison(block, index * step);
}

} // namespace detail

std::size_t chunkBytes() noexcept {
    return detail::pool.chunkBytes;
}

std::size_t liveBlocks() noexcept {
    return detail::pool.live;
}

} // namespace scraper::tree::pool
