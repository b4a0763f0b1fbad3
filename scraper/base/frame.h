// SPDX-License-Identifier: Apache-2.0
// The per-thread frame chain: every traced procedure pushes a frame on entry and pops it on
// exit, so that a failure report can list the calls that led to it.
#pragma once

#include "scraper/base/call_depth.h"
#include "scraper/base/export.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace scraper::base {

// One active traced call. Frames live on the machine stack of the call they describe.
struct Frame {
    Frame* caller = nullptr;
    const char* procedure = "";
    int line = 0; // source line of the statement running now; 0 until the first update
    const char* file = "";
    std::int16_t depth = 0;
};

// Frame depths are std::int16_t; maxCallDepth (call_depth.h) is the CMake setting
// SCRAPER_MAX_CALL_DEPTH.
static_assert(maxCallDepth > 0 && maxCallDepth <= INT16_MAX,
              "SCRAPER_MAX_CALL_DEPTH must be between 1 and 32767");

// The last component of a source path, as frames record it.
SCRAPER_API std::string_view sourceFileName(std::string_view path) noexcept;

// The newest frame of the calling thread, or null when none is active.
SCRAPER_API Frame* currentFrame() noexcept;

// RAII guard that pushes a frame for the enclosing procedure and pops it on every exit.
class SCRAPER_API FrameGuard {
public:
    // Raises what the call-depth handler raises when the new frame reaches maxCallDepth; the
    // frame is popped again then.
    FrameGuard(const char* procedure, const char* file);
    ~FrameGuard();
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;

    // Records the source line the procedure is executing, before it makes a call.
    void at(int line) noexcept { frame_.line = line; }

private:
    Frame frame_;
};

// Bounded text builder that never allocates, so that it can run inside a signal handler.
class SCRAPER_API FixedText {
public:
    FixedText(char* buffer, std::size_t capacity) noexcept : data_(buffer), capacity_(capacity) {}
    void append(std::string_view text) noexcept;
    void append(char c) noexcept;
    void appendDecimal(long long value) noexcept;
    std::string_view view() const noexcept { return {data_, size_}; }

private:
    char* data_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

// Appends one entry line: the file, "(line)" when line > 0, padding so that the procedure name
// starts at column 25 (at least one space), the procedure and a line feed.
SCRAPER_API void appendEntryLine(FixedText& out, std::string_view file, int line,
                                 std::string_view procedure);

// Appends the live trace of the calling thread: "No stack traceback available" when no frame is
// active, else "Traceback (most recent call last)" and the frames oldest first, with the middle
// left out when there are more than 128. Safe to call from a signal handler.
SCRAPER_API void appendLiveTrace(FixedText& out) noexcept;

// Writes all of text to the descriptor in as few writes as the kernel allows, ignoring errors.
SCRAPER_API void writeAll(int fd, std::string_view text) noexcept;

// Writes the live trace of the calling thread to standard error.
SCRAPER_API void writeStackTrace() noexcept;

// What pushing a frame at maxCallDepth does. The handler runs with the new frame current, so that
// a report of the calls lists it, and must not return: it ends the process or raises. A raise
// leaves the guard with the frame popped; a handler that returns gets raiseCallDepthDefect.
using CallDepthHandler = void (*)();

// Installs handler for every thread of the process (null: the default again) and returns the one
// it replaces. The default, raiseCallDepthDefect, raises, so that a program using the libraries
// gets an error it can handle instead of losing its process; the tool installs its own stop.
SCRAPER_API CallDepthHandler setCallDepthHandler(CallDepthHandler handler) noexcept;

// The default handler: raises CallDepthDefect "call depth limit reached (" + maxCallDepth +
// " function calls)".
[[noreturn]] SCRAPER_API void raiseCallDepthDefect();

} // namespace scraper::base

// Declares the traced frame of the enclosing procedure, under a fixed name that TRACE_LINE uses.
#define TRACE_PROC(name) ::scraper::base::FrameGuard traceFrame_(name, __FILE_NAME__)

// Stores the current source line in the enclosing procedure's frame.
#define TRACE_LINE() traceFrame_.at(__LINE__)
