// SPDX-License-Identifier: Apache-2.0
#include "tool/prepared_output.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace scraper::tool::prepared {
namespace {

// A signal handler reads `lines` and `writing` on the thread it interrupts: lock-free atomics
// with signal fences keep the bytes of a counted line in place before the count shows it.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

char bytes[capacityBytes];
std::uint32_t ends[capacityLines]; // where each prepared line ends in bytes
std::size_t used = 0;              // bytes prepared
std::atomic<std::uint32_t> lines{0};
std::atomic<bool> writing{false};

// 0 when the whole piece was written, else the error that stopped it (-1: none was given).
int writeWhole(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            return -1;
        } else if (errno != EINTR) {
            return errno == 0 ? -1 : errno;
        }
    }
    return 0;
}

// Whether the writing goes on after a line ended with this result.
bool goesOn(int result) noexcept {
    return result == 0 || result == -1 || result == EBADF;
}

// Writes lines [0, count) in order by the rules of writeAll.
int writeLines(int fd, std::uint32_t count) noexcept {
    std::size_t begin = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        int result = writeWhole(fd, bytes + begin, ends[i] - begin);
        begin = ends[i];
        if (!goesOn(result))
            return result;
    }
    return 0;
}

} // namespace

bool prepare(std::initializer_list<std::string_view> texts) noexcept {
    std::uint32_t count = lines.load(std::memory_order_relaxed);
    std::size_t size = 1;
    for (std::string_view text : texts)
        size += text.size();
    if (count == capacityLines || size > capacityBytes - used)
        return false;
    char* out = bytes + used;
    for (std::string_view text : texts) {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    }
    *out = '\n';
    used += size;
    ends[count] = static_cast<std::uint32_t>(used);
    std::atomic_signal_fence(std::memory_order_release);
    lines.store(count + 1, std::memory_order_relaxed);
    return true;
}

int writeAll() noexcept {
    std::uint32_t count = lines.load(std::memory_order_relaxed);
    if (count == 0)
        return 0;
    writing.store(true, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    int result = writeLines(STDOUT_FILENO, count);
    lines.store(0, std::memory_order_relaxed);
    used = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    writing.store(false, std::memory_order_relaxed);
    return result;
}

int writeNow(std::initializer_list<std::string_view> texts) {
    constexpr std::size_t maxPieces = 16;
    if (texts.size() >= maxPieces) {
        std::string line;
        for (std::string_view text : texts)
            line += text;
        line += '\n';
        int result = writeWhole(STDOUT_FILENO, line.data(), line.size());
        return goesOn(result) ? 0 : result;
    }
    std::array<iovec, maxPieces> pieces;
    int count = 0;
    for (std::string_view text : texts)
        if (!text.empty())
            pieces[count++] = {const_cast<char*>(text.data()), text.size()};
    static char lineFeed = '\n';
    pieces[count++] = {&lineFeed, 1};
    iovec* next = pieces.data();
    while (count > 0) {
        ssize_t n = ::writev(STDOUT_FILENO, next, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int result = n == 0 || errno == 0 ? -1 : errno;
            return goesOn(result) ? 0 : result;
        }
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
    return 0;
}

void writeAllFromSignal() noexcept {
    if (writing.load(std::memory_order_relaxed))
        return;
    std::uint32_t count = lines.load(std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_acquire);
    if (count == 0)
        return;
    // Lines written at once would have stopped where the reader stopped taking them: a full
    // pipe ends the writing here instead of holding the report back.
    int saved = errno;
    int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    bool blocking = flags != -1 && (flags & O_NONBLOCK) == 0;
    if (blocking)
        ::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
    writeLines(STDOUT_FILENO, count);
    if (blocking)
        ::fcntl(STDOUT_FILENO, F_SETFL, flags);
    errno = saved;
}

} // namespace scraper::tool::prepared
