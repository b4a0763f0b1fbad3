// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/frame.h"

#include "scraper/base/error.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string>

namespace scraper::base {
namespace {

thread_local Frame* topFrame = nullptr;

// Live traces list at most this many frames: the oldest and the newest, the rest omitted.
constexpr int shownOldest = 31;
constexpr int shownNewest = 96;
constexpr int shownAll = 128;

std::atomic<CallDepthHandler> callDepthHandler = raiseCallDepthDefect;

// Runs the handler for the frame just pushed at the limit. The guard of that frame is never
// completed when this raises, so its destructor would not pop the frame: this pops it.
[[gnu::noinline, gnu::cold]] void callDepthLimitReached(Frame& frame) {
    struct PopOnExit {
        Frame& frame;
        ~PopOnExit() { topFrame = frame.caller; }
    } popOnExit{frame};
    callDepthHandler.load(std::memory_order_relaxed)();
    raiseCallDepthDefect();
}

} // namespace

Frame* currentFrame() noexcept {
    return topFrame;
}

std::string_view sourceFileName(std::string_view path) noexcept {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

FrameGuard::FrameGuard(const char* procedure, const char* file) {
    frame_.caller = topFrame;
    frame_.procedure = procedure;
    frame_.file = file;
    frame_.depth = topFrame == nullptr ? 0 : static_cast<std::int16_t>(topFrame->depth + 1);
    topFrame = &frame_;
    if (frame_.depth >= maxCallDepth) [[unlikely]]
        callDepthLimitReached(frame_);
}

FrameGuard::~FrameGuard() {
    topFrame = frame_.caller;
}

void FixedText::append(std::string_view text) noexcept {
    for (char c : text)
        append(c);
}

void FixedText::append(char c) noexcept {
    if (size_ < capacity_)
        data_[size_++] = c;
}

void FixedText::appendDecimal(long long value) noexcept {
    char digits[24];
    int count = 0;
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        append('-');
    while (count > 0)
        append(digits[--count]);
}

void appendEntryLine(FixedText& out, std::string_view file, int line, std::string_view procedure) {
    std::size_t before = out.view().size();
    out.append(file);
    if (line > 0) {
        out.append('(');
        out.appendDecimal(line);
        out.append(')');
    }
    std::size_t written = out.view().size() - before;
    std::size_t spaces = written < 25 ? 25 - written : 1;
    for (std::size_t i = 0; i < spaces; ++i)
        out.append(' ');
    out.append(procedure);
    out.append('\n');
}

void appendLiveTrace(FixedText& out) noexcept {
    if (topFrame == nullptr) {
        out.append("No stack traceback available\n");
        return;
    }
    // The chain links newest to oldest; the depth limit bounds its length, so a fixed array
    // holds it in oldest-first order without allocating.
    static std::array<const Frame*, maxCallDepth + 1> chain;
    std::size_t count = 0;
    for (const Frame* f = topFrame; f != nullptr && count < chain.size(); f = f->caller)
        chain[count++] = f;
    out.append("Traceback (most recent call last)\n");
    auto entry = [&](std::size_t fromOldest) {
        const Frame* f = chain[count - 1 - fromOldest];
        appendEntryLine(out, f->file, f->line, f->procedure);
    };
    if (count <= shownAll) {
        for (std::size_t i = 0; i < count; ++i)
            entry(i);
        return;
    }
    for (std::size_t i = 0; i < shownOldest; ++i)
        entry(i);
    out.append('(');
    out.appendDecimal(static_cast<long long>(count - shownOldest - shownNewest));
    out.append(" calls omitted) ...\n");
    for (std::size_t i = count - shownNewest; i < count; ++i)
        entry(i);
}

void writeAll(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

namespace {
// Big enough for 127 entry lines with long names; longer text is cut, never overrun.
constexpr std::size_t traceBufferSize = 1 << 16;
char traceBuffer[traceBufferSize];
} // namespace

void writeStackTrace() noexcept {
    FixedText out(traceBuffer, traceBufferSize);
    appendLiveTrace(out);
    std::fflush(stderr);
    writeAll(STDERR_FILENO, out.view());
}

CallDepthHandler setCallDepthHandler(CallDepthHandler handler) noexcept {
    return callDepthHandler.exchange(handler != nullptr ? handler : raiseCallDepthDefect);
}

void raiseCallDepthDefect() {
    raise(ErrorMessage::callDepthLimit, {std::to_string(maxCallDepth)});
}

} // namespace scraper::base
