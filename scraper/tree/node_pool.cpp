// SPDX-License-Identifier: Apache-2.0
#include "scraper/tree/node_pool.h"

#include "scraper/base/memory_pages.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace scraper::tree::pool {
namespace detail {

struct Chunk {
    Chunk* next;
    std::size_t size;
};

constinit thread_local Pool pool{};

namespace {

constexpr std::size_t firstChunk = std::size_t{64} << 10;
constexpr std::size_t largestChunk = std::size_t{4} << 20;

[[gnu::noinline]] void* fromNewChunk(Pool& p, std::size_t bytes) {
    std::size_t size = p.nextChunk == 0 ? firstChunk : p.nextChunk;
    p.nextChunk = size < largestChunk ? size * 2 : size;
    // A large tree's chunks lie on huge pages: one first-touch fault per 2 MiB instead of one
    // per 4 KiB. Only whole chunks of that size, so that little is held past what is used.
    const bool huge = size % base::hugePageSize == 0;
    void* memory = huge ? std::aligned_alloc(base::hugePageSize, size) : std::malloc(size);
    if (memory == nullptr)
        throw std::bad_alloc();
    if (huge)
        base::adviseHugePages(static_cast<char*>(memory), static_cast<char*>(memory) + size);
    auto* chunk = static_cast<Chunk*>(memory);
    chunk->next = p.chunks;
    chunk->size = size;
    p.chunks = chunk;
    p.chunkBytes += size;
    p.bump = static_cast<char*>(memory) + sizeof(Chunk);
    p.end = static_cast<char*>(memory) + size;
    void* block = p.bump;
    p.bump += bytes;
    return block;
}

void freeChunks(Pool& p) noexcept {
    for (Chunk* chunk = p.chunks; chunk != nullptr;) {
        Chunk* next = chunk->next;
        std::free(chunk);
        chunk = next;
    }
    p = Pool{};
}

} // namespace

// Reached when allocate's inline part finds neither a free block nor room in the chunk.
void* allocateSlow(std::size_t size) {
    if (!pooled || size > largestPooled)
        return ::operator new(size);
    Pool& p = pool;
    const std::size_t bytes = (size + step - 1) / step * step;
    void* block = fromNewChunk(p, bytes);
    ++p.live;
    return block;
}

// Reached for a block from operator new and for the pool's last block.
void releaseSlow(void* block, std::size_t size) noexcept {
    if (!pooled || size > largestPooled) {
        ::operator delete(block, size);
        return;
    }
    Pool& p = pool;
    if (--p.live == 0) {
        freeChunks(p);
        return;
    }
    const std::size_t index = (size + step - 1) / step;
    auto* free = static_cast<FreeBlock*>(block);
    free->next = p.free[index];
    p.free[index] = free;
}

} // namespace detail

std::size_t chunkBytes() noexcept {
    return detail::pool.chunkBytes;
}

} // namespace scraper::tree::pool
