// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/segmented_stack.h"

#include "scraper/base/out_of_memory.h"

#include <sys/mman.h>

namespace scraper::base::segments {

// Mapped on their own, not taken from the allocator: a block freed to the allocator may stay in
// its heap, and glibc raises its mapping threshold past a block of this size once one is freed.
// A failure is reported as one of operator new is.
void* map() {
    for (;;) {
        void* segment =
            mmap(nullptr, segmentBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (segment != MAP_FAILED)
            return segment;
        allocationFailed();
    }
}

void unmap(void* segment) noexcept {
    munmap(segment, segmentBytes);
}

} // namespace scraper::base::segments
