#include "tree/node_pool.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace tree::pool {
namespace {

constexpr std::size_t step = 8;
constexpr std::size_t largestPooled = 256;
constexpr std::size_t classCount = largestPooled / step + 1;
constexpr std::size_t firstChunk = std::size_t{64} << 10;
constexpr std::size_t largestChunk = std::size_t{4} << 20;

struct FreeBlock {
    FreeBlock* next;
};

struct Chunk {
    Chunk* next;
    std::size_t size;
};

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

constinit thread_local Pool pool{};

// Sanitizer builds give every block its own allocation, so that overruns and uses after
// release are caught per block.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool pooled = false;
#else
constexpr bool pooled = true;
#endif

[[gnu::noinline]] void* fromNewChunk(Pool& p, std::size_t bytes) {
    std::size_t size = p.nextChunk == 0 ? firstChunk : p.nextChunk;
    p.nextChunk = size < largestChunk ? size * 2 : size;
    void* memory = std::malloc(size);
    if (memory == nullptr)
        throw std::bad_alloc();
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

void* allocate(std::size_t size) {
    if (!pooled || size > largestPooled)
        return ::operator new(size);
    Pool& p = pool;
    const std::size_t index = (size + step - 1) / step;
    ++p.live;
    if (FreeBlock* block = p.free[index]; block != nullptr) {
        p.free[index] = block->next;
        return block;
    }
    const std::size_t bytes = index * step;
    if (static_cast<std::size_t>(p.end - p.bump) >= bytes) {
        void* block = p.bump;
        p.bump += bytes;
        return block;
    }
    try {
        return fromNewChunk(p, bytes);
    } catch (...) {
        --p.live;
        throw;
    }
}

void release(void* block, std::size_t size) noexcept {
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

std::size_t chunkBytes() noexcept {
    return pool.chunkBytes;
}

} // namespace tree::pool
