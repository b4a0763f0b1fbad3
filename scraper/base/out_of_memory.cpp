// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/out_of_memory.h"

#include "scraper/base/frame.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace scraper::base {
namespace {

// The frame chain at the latest failed allocation, newest first. Frames name procedures and
// files by literals, so copying the pointers keeps the names.
struct RecordedFrame {
    const char* procedure;
    int line;
    const char* file;
};
std::array<RecordedFrame, maxCallDepth + 1> recorded;
std::size_t recordedCount = 0;

void recordAndThrow() {
    std::size_t count = 0;
    for (const Frame* f = currentFrame(); f != nullptr && count < recorded.size(); f = f->caller)
        recorded[count++] = {f->procedure, f->line, f->file};
    recordedCount = count;
    throw OutOfMemory();
}

std::vector<TraceEntry> recordedTrace() {
    std::vector<TraceEntry> trace;
    trace.reserve(recordedCount);
    for (std::size_t i = recordedCount; i > 0; --i)
        trace.push_back({recorded[i - 1].procedure, recorded[i - 1].line, recorded[i - 1].file});
    return trace;
}

} // namespace

void traceFailedAllocations() noexcept {
    std::set_new_handler(recordAndThrow);
}

void allocationFailed() {
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr)
        throw std::bad_alloc();
    handler();
}

Error outOfMemoryError(const std::exception& failure) {
    // The message fits in a string's own buffer: making it allocates nothing.
    const std::string_view message = entryOf(ErrorMessage::outOfMemory).text;
    Error error(ErrorMessage::outOfMemory, std::string(message), 0);
    // Building the trace needs memory too; without it the report still names the failure.
    try {
        if (dynamic_cast<const OutOfMemory*>(&failure) != nullptr)
            error = Error(ErrorMessage::outOfMemory, std::string(message), 0, recordedTrace());
        else
            error.recordRaise();
    } catch (const std::bad_alloc&) {
        error = Error(ErrorMessage::outOfMemory, std::string(message), 0);
    }
    return error;
}

} // namespace scraper::base
