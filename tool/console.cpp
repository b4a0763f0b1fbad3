// SPDX-License-Identifier: Apache-2.0
#include "tool/console.h"

#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "tool/prepared_output.h"

#include <cerrno>
#include <cstring>

namespace scraper::tool {
namespace {

// Set once a write to standard output failed with EPIPE; nothing printed later can be read.
bool outputGone = false;

// The frame is pushed here, off the path of every printed line; the report still shows the
// failure in echoBinSafe, called from the procedure that printed or wrote the prepared lines.
[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void raiseWriteError(int err) {
    TRACE_PROC("echoBinSafe");
    TRACE_LINE();
    base::raise(base::ErrorMessage::streamErrno, {std::to_string(err), std::strerror(err)});
}

// The write-error rules for the result of prepared::writeAll or prepared::writeNow: false once
// the reader has gone.
bool accepted(int result) {
    if (result == 0) [[likely]]
        return true;
    if (result == EPIPE) {
        outputGone = true;
        return false;
    }
    raiseWriteError(result);
}

// Prepares the line, writing what is prepared first when the room is full; a line larger than
// the whole room is written at once instead.
void prepareLine(std::initializer_list<std::string_view> texts) {
    if (prepared::prepare(texts)) [[likely]]
        return;
    if (accepted(prepared::writeAll()) && !prepared::prepare(texts))
        accepted(prepared::writeNow(texts));
}

} // namespace

void echoBinSafe(std::initializer_list<std::string_view> texts) {
    if (outputGone) [[unlikely]]
        return;
    prepareLine(texts);
    if (!outputGone)
        accepted(prepared::writeAll());
}

void echoOrStop(std::initializer_list<std::string_view> texts) {
    if (!outputGone) [[likely]]
        prepareLine(texts);
    if (outputGone) [[unlikely]]
        throw OutputGone{};
}

void flushEcho() {
    if (!outputGone && !accepted(prepared::writeAll()))
        throw OutputGone{};
}

std::string readLine(std::FILE* stream) {
    TRACE_PROC("readLine");
    // fgets cannot say how many bytes it stored when zero bytes occur, so the free part of the
    // buffer is filled with line feeds first: the first line feed found afterwards is either the
    // one read (then the terminator follows it) or a sentinel just past the terminator.
    constexpr std::size_t firstSize = 80;
    constexpr std::size_t growStep = 128;
    std::string line(firstSize, '\0');
    std::size_t used = 0;
    for (;;) {
        std::size_t room = line.size() - used;
        char* start = line.data() + used;
        std::memset(start, '\n', room);
        errno = 0;
        if (std::fgets(start, static_cast<int>(room), stream) == nullptr) {
            if (std::ferror(stream)) {
                int err = errno;
                std::clearerr(stream);
                if (err == EINTR) {
                    errno = 0;
                    continue;
                }
                TRACE_LINE();
                base::raise(base::ErrorMessage::streamErrno,
                            {std::to_string(err), std::strerror(err)});
            }
            if (used == 0) {
                TRACE_LINE();
                base::raise(base::ErrorMessage::eofReached);
            }
            line.resize(used);
            return line;
        }
        const void* found = std::memchr(start, '\n', room);
        if (found == nullptr) {
            // The step is full and holds no line feed: keep its bytes and read on.
            used += room - 1;
            line.resize(line.size() + growStep);
            continue;
        }
        auto at = static_cast<std::size_t>(static_cast<const char*>(found) - start);
        if (at + 1 < room && start[at + 1] == '\0') {
            std::size_t length = used + at;
            if (length > 0 && line[length - 1] == '\r')
                --length;
            line.resize(length);
            return line;
        }
        // A sentinel: the input ended after `at - 1` more bytes, without a line feed.
        line.resize(used + at - 1);
        return line;
    }
}

} // namespace scraper::tool
