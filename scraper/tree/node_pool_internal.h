// SPDX-License-Identifier: Apache-2.0
// Inside the pool (not for its users): what its single-thread part (node_pool.cpp) and its
// cross-thread part (node_pool_threads.cpp) ask of each other.
#pragma once

#include "scraper/tree/node_pool.h"

#include <cstddef>

namespace scraper::tree::pool::detail {

// node_pool.cpp: frees a list of chunks; pushes a block on a free list and poisons it.
void freeChunkList(Hidden chunks) noexcept;
void push(Hidden& list, void* block, std::size_t index) noexcept;

// node_pool_threads.cpp: a new owner record for the calling thread, which outlives it while
// blocks of its pool are out; whether blocks wait in the record's remote list, a hint read
// without the lock; the blocks there taken into the free lists of the calling thread's pool, whose
// owner it is; and a block of the size class index given back on a thread other than its pool's.
Owner* newOwner();
bool remotePending(const Owner* owner) noexcept;
void collectRemote(Pool& p) noexcept;
void releaseRemote(void* block, std::size_t index) noexcept;

} // namespace scraper::tree::pool::detail
