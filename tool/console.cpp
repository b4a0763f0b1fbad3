// SPDX-License-Identifier: Apache-2.0
#include "tool/console.h"

#include "scraper/base/error.h"
#include "scraper/base/frame.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace scraper::tool {

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// Constant-initialised, so that a signal handler finds it whenever it runs.
struct StandardOutput {
    static constinit Output output;
};

constinit Output StandardOutput::output{STDOUT_FILENO};

namespace {

// 0 when all count pieces were written, else the error that stopped the writing (-1: none was
// given). One piece goes with write(2), several with writev(2).
int writeGathered(int fd, iovec* next, std::size_t count) noexcept {
    for (;;) {
        while (count > 0 && next->iov_len == 0) {
            ++next;
            --count;
        }
        if (count == 0)
            return 0;
        const ssize_t n = count == 1 ? ::write(fd, next->iov_base, next->iov_len)
                                     : ::writev(fd, next, static_cast<int>(count));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 || errno == 0 ? -1 : errno;
        // A partial write: go on from the first byte not taken.
        auto left = static_cast<std::size_t>(n);
        while (count > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
}

int writeWhole(int fd, const char* data, std::size_t size) noexcept {
    iovec piece{const_cast<char*>(data), size};
    return writeGathered(fd, &piece, 1);
}

// Whether the writing goes on after a line ended with this result.
bool goesOn(int result) noexcept {
    return result == 0 || result == -1 || result == EBADF;
}

// The frame is pushed here, off the path of every printed line; the report shows the failure in
// echoBinSafe, called from the procedure that printed or wrote the prepared lines.
[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void raiseWriteError(int err) {
    TRACE_PROC("echoBinSafe");
    TRACE_LINE();
    base::raise(base::ErrorMessage::streamErrno, {std::to_string(err), std::strerror(err)});
}

} // namespace

Output& Output::standard() noexcept {
    return StandardOutput::output;
}

void Output::writeLine(LineTexts texts, bool lineEnds) {
    if (gone_) [[unlikely]]
        return;
    add(texts, lineEnds);
    if (!gone_)
        accepted(writePrepared());
}

void Output::prepareAfterFull(LineTexts texts, bool lineEnds) {
    if (!gone_)
        add(texts, lineEnds);
    if (gone_)
        throw OutputGone{};
}

void Output::flush() {
    if (!gone_ && !accepted(writePrepared()))
        throw OutputGone{};
}

void Output::flushFromSignal() noexcept {
    if (writing_.load(std::memory_order_relaxed))
        return;
    std::uint32_t count = lines_.load(std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_acquire);
    if (count == 0)
        return;
    // Lines written at once would have stopped where the reader stopped taking them: a full
    // pipe ends the writing here instead of holding the report back.
    int saved = errno;
    int flags = ::fcntl(descriptor_, F_GETFL);
    bool blocking = flags != -1 && (flags & O_NONBLOCK) == 0;
    if (blocking)
        ::fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK);
    writeLines(count);
    if (blocking)
        ::fcntl(descriptor_, F_SETFL, flags);
    errno = saved;
}

void Output::add(LineTexts texts, bool lineEnds) {
    if (prepare(texts, lineEnds)) [[likely]]
        return;
    // A line larger than the whole room is written at once instead.
    if (accepted(writePrepared()) && !prepare(texts, lineEnds))
        accepted(writeNow(texts, lineEnds));
}

bool Output::accepted(int result) {
    if (result == 0) [[likely]]
        return true;
    if (result == EPIPE) {
        gone_ = true;
        return false;
    }
    raiseWriteError(result);
}

// Writes lines [0, count) in order: a line lost by the rules lets the next one go on; any other
// failure ends the writing with its error number.
int Output::writeLines(std::uint32_t count) noexcept {
    std::size_t begin = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* line = bytes_ + begin;
        const std::size_t size = ends_[i] - begin;
        begin = ends_[i];
        // A line goes whole in one write(2) but for a short write, an error or a signal.
        const ssize_t written = ::write(descriptor_, line, size);
        if (written == static_cast<ssize_t>(size)) [[likely]]
            continue;
        int result = 0;
        if (written > 0)
            result =
                writeWhole(descriptor_, line + written, size - static_cast<std::size_t>(written));
        else if (written < 0 && errno == EINTR)
            result = writeWhole(descriptor_, line, size);
        else
            result = written == 0 || errno == 0 ? -1 : errno;
        if (!goesOn(result))
            return result;
    }
    return 0;
}

int Output::writePrepared() noexcept {
    std::uint32_t count = lines_.load(std::memory_order_relaxed);
    if (count == 0)
        return 0;
    writing_.store(true, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    int result = writeLines(count);
    lines_.store(0, std::memory_order_relaxed);
    used_ = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    writing_.store(false, std::memory_order_relaxed);
    return result;
}

// One line with one writev(2), for a line longer than the room; called with nothing prepared.
// Only a line of more pieces than one call takes is written with several.
int Output::writeNow(LineTexts texts, bool lineEnds) {
    constexpr std::size_t maxPieces = 64;
    std::array<iovec, maxPieces> pieces;
    std::size_t count = 0;
    static char lineFeed = '\n';
    for (std::size_t i = 0; i <= texts.size(); ++i) {
        if (i < texts.size() && texts[i].empty())
            continue;
        if (i < texts.size())
            pieces[count++] = iovec{const_cast<char*>(texts[i].data()), texts[i].size()};
        else if (lineEnds)
            pieces[count++] = iovec{&lineFeed, 1};
        if (count == maxPieces || (i == texts.size() && count > 0)) {
            if (int result = writeGathered(descriptor_, pieces.data(), count); result != 0)
                return goesOn(result) ? 0 : result;
            count = 0;
        }
    }
    return 0;
}

void echoBinSafe(LineTexts texts) {
    Output::standard().writeLine(texts);
}

void echoBinSafe(LineTexts texts, bool lineEnds) {
    Output::standard().writeLine(texts, lineEnds);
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
