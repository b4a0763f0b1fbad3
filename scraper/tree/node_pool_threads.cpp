// SPDX-License-Identifier: Apache-2.0
// The pool across threads. Chunks are aligned to segmentSize and each of their segments begins
// with a head naming the pool's owner record, so a block finds its owner by masking its address;
// a block given back on another thread goes to that record's remote list, under its mutex, and
// the owning thread takes those blocks into its free lists when it runs out of room, before it
// asks for a new chunk. When a thread ends, its record outlives it while blocks of it are out:
// each later release counts down under the mutex, and the last one frees the chunks and the
// record. Until then, and while the owning thread lives, blocks given back elsewhere are the
// owner's to reuse, not memory for the thread that released them.
#include "scraper/tree/node_pool_internal.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

namespace scraper::tree::pool {
namespace detail {

// Every field but pending is guarded by lock. While the thread lives, only remote and
// remoteCount are used; once it has ended (orphaned), the chunks and the count of blocks still
// out move here, and the block that brings orphanLive to 0 frees both the chunks and the record.
struct Owner {
    std::mutex lock;
    std::atomic<bool> pending{false}; // remote holds blocks: a hint the owner reads unlocked
    Hidden remote[classCount];
    std::size_t remoteCount = 0;
    bool orphaned = false;
    std::size_t orphanLive = 0;
    Hidden chunks;
};

namespace {

// Runs when a thread that made an owner record ends, after its thread_local destructors.
void endThread(void* record) noexcept {
    Pool& p = pool;
    auto* owner = static_cast<Owner*>(record);
    std::unique_lock guard(owner->lock);
    p.live -= std::exchange(owner->remoteCount, 0);
    if (p.live != 0) {
        owner->orphaned = true;
        owner->orphanLive = p.live;
        owner->chunks = p.chunks;
        guard.unlock();
    } else {
        guard.unlock();
        freeChunkList(p.chunks);
        delete owner;
    }
    // A block the thread takes after this starts a new record.
    p = Pool{};
}

pthread_key_t threadEndKey() {
    static const pthread_key_t key = [] {
        pthread_key_t made;
        if (pthread_key_create(&made, endThread) != 0)
            throw std::bad_alloc();
        return made;
    }();
    return key;
}

} // namespace

Owner* newOwner() {
    const pthread_key_t key = threadEndKey();
    auto* owner = new Owner();
    if (pthread_setspecific(key, owner) != 0) {
        delete owner;
        throw std::bad_alloc();
    }
    return owner;
}

bool remotePending(const Owner* owner) noexcept {
    return owner->pending.load(std::memory_order_relaxed);
}

void collectRemote(Pool& p) noexcept {
    Hidden taken[classCount];
    {
        std::lock_guard guard(p.owner->lock);
        for (std::size_t index = 0; index < classCount; ++index)
            taken[index] = std::exchange(p.owner->remote[index], Hidden());
        p.live -= std::exchange(p.owner->remoteCount, 0);
        p.owner->pending.store(false, std::memory_order_relaxed);
    }
    for (std::size_t index = 0; index < classCount; ++index)
        for (Hidden at = taken[index]; at;) {
            auto* block = reinterpret_cast<FreeBlock*>(at.get());
            base::unpoison(block, sizeof(FreeBlock));
            at = block->next;
            push(p.free[index], block, index);
        }
}

void releaseRemote(void* block, std::size_t index) noexcept {
    Owner* owner = segmentOf(block).owner;
    std::unique_lock guard(owner->lock);
    if (!owner->orphaned) {
        push(owner->remote[index], block, index);
        ++owner->remoteCount;
        owner->pending.store(true, std::memory_order_relaxed);
        return;
    }
    base::poison(block, index * step);
    if (--owner->orphanLive != 0)
        return;
    // The ended thread's last block: nothing can reach the record any more.
    const Hidden chunks = owner->chunks;
    guard.unlock();
    delete owner;
    freeChunkList(chunks);
}

} // namespace detail

void collect() noexcept {
    detail::Pool& p = detail::pool;
    if (p.owner == nullptr)
        return;
    detail::collectRemote(p);
    if (p.live == 0)
        detail::releaseLast();
}

} // namespace scraper::tree::pool
