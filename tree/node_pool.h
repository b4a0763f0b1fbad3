// Storage for tree nodes and attribute tables: blocks of up to 256 bytes come from free lists
// by size class (8-byte steps) carved out of large chunks, so that a tree of millions of small
// records costs neither a malloc call nor malloc's bookkeeping per record. Larger blocks go to
// operator new. One pool per thread and no locking: a block is given back on the thread that
// took it, as the trees are used on one thread. When the last block of a thread's pool is given
// back, its chunks are freed.
#pragma once

#include <cstddef>

namespace tree::pool {

// A block of at least size bytes, aligned to 8; never null (std::bad_alloc when out of memory).
void* allocate(std::size_t size);

// Gives back a block that allocate(size) gave, with the same size.
void release(void* block, std::size_t size) noexcept;

// The bytes of the chunks the calling thread's pool holds; for benchmarks.
std::size_t chunkBytes() noexcept;

} // namespace tree::pool
