// SPDX-License-Identifier: Apache-2.0
// Running out of memory: a failed allocation records the calls in progress before it throws, so
// that the report can show where memory ran out although the frames are gone by then.
#pragma once

#include "scraper/base/error.h"
#include "scraper/base/export.h"

#include <exception>
#include <new>

namespace scraper::base {

// What a failed allocation throws once traceFailedAllocations is in force.
class SCRAPER_API OutOfMemory : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "out of memory"; }
};

// From now on, an allocation that fails records the frame chain, in space set aside for it, and
// throws OutOfMemory.
SCRAPER_API void traceFailedAllocations() noexcept;

// For memory taken elsewhere than from operator new (mapped pages, aligned blocks), after an
// attempt failed: calls the new-handler as operator new would (with traceFailedAllocations in
// force it records where memory ran out and throws OutOfMemory), or throws std::bad_alloc when
// there is none. The caller tries again when it returns.
SCRAPER_API void allocationFailed();

// The OutOfMemDefect "out of memory" for a failure to allocate (a bad_alloc or a container that
// cannot grow so far). Its trace is the frame chain where memory ran out when the failure is an
// OutOfMemory, else the frame chain of the caller.
SCRAPER_API Error outOfMemoryError(const std::exception& failure);

} // namespace scraper::base
