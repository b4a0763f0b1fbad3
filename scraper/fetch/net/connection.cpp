// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/net/connection.h"

#include "scraper/base/checks.h"
#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "scraper/fetch/http/body_room.h"
#include "scraper/fetch/net/tcp_stream.h"
#include "scraper/fetch/net/tls_stream.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace scraper::fetch {
namespace {

// Counted over a whole send() and not reset by progress: 100 interrupted or would-block writes are
// retried, the next one raises.
constexpr int maxSendRetries = 100;

} // namespace

Connection Connection::dial(std::string_view host, std::uint16_t port, const TimeLimit& limit) {
    return Connection(std::make_unique<TcpStream>(TcpStream::dial(host, port, limit)));
}

Connection Connection::adopt(int descriptor) {
    return Connection(std::make_unique<TcpStream>(descriptor));
}

// tcp_ is a second, non-owning view of the object stream_ owns. It is set from stream_, so stream_
// must be declared before it in the class.
Connection::Connection(std::unique_ptr<TcpStream> stream) noexcept
    : stream_(std::move(stream)), tcp_(static_cast<TcpStream*>(stream_.get())) {}

// The stream lives on the heap, so tcp_ stays valid when its owner moves. Position and length are
// indexes and fit the copied buffer; the source is left with no stream and nothing unread.
Connection::Connection(Connection&& other) noexcept
    : stream_(std::move(other.stream_)), tcp_(std::exchange(other.tcp_, nullptr)),
      lastError_(other.lastError_), lastTaken_(other.lastTaken_),
      currPos_(std::exchange(other.currPos_, 0)), bufLen_(std::exchange(other.bufLen_, 0)),
      buffer_(other.buffer_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        stream_ = std::move(other.stream_);
        tcp_ = std::exchange(other.tcp_, nullptr);
        lastError_ = other.lastError_;
        lastTaken_ = other.lastTaken_;
        currPos_ = std::exchange(other.currPos_, 0);
        bufLen_ = std::exchange(other.bufLen_, 0);
        buffer_ = other.buffer_;
    }
    return *this;
}

Connection::~Connection() = default;

// A moved-from connection has no stream, so it gets a shared closed one and callers need no null
// check.
Stream& Connection::stream() noexcept {
    // Stateless while it has no descriptor: every call fails as one on a bad descriptor.
    static TcpStream closed;
    return stream_ ? *stream_ : closed;
}

void Connection::wrapConnectedSocket(TlsContext& context, std::string_view host) {
    TRACE_PROC("wrapConnectedSocket");
    BASE_ASSERT(tcp_ != nullptr, "only a plain TCP connection is wrapped in TLS");
    // The TcpStream's contents move into the TLS stream; the emptied object stays owned by stream_
    // until the assignment below destroys it. From then on tcp_ would dangle, hence its reset.
    auto session = std::make_unique<TlsStream>(std::move(*tcp_));
    // Taken now because session is null once it has been moved into stream_.
    TlsStream& tls = *session;
    // Installed before the handshake, so that close() frees whatever a failure leaves.
    stream_ = std::move(session);
    tcp_ = nullptr;
    TRACE_LINE();
    tls.handshake(context, host);
}

// Overwrites the buffer, so it may be called only when everything in it has been consumed. On an
// end or a failure the buffer counts as empty and the result is passed on.
int Connection::readIntoBuffer() {
    long result = readDirect(buffer_.data(), bufferSize);
    currPos_ = 0;
    bufLen_ = result > 0 ? static_cast<std::size_t>(result) : 0;
    return static_cast<int>(result);
}

long Connection::readDirect(char* destination, std::size_t size) {
    // The error number is read after a failed call, so it must not be left over from another.
    errno = 0;
    long result = stream().read(destination, size);
    // Kept for getSocketError, which falls back on it when errno has since been cleared.
    if (result < 0)
        lastError_ = errno;
    return result;
}

// Returns the bytes appended. An end or failure after some data still returns the count, so with
// 40 of 100 bytes copied the result is 40; zero or a negative result appears only when nothing was
// copied. With orderlyEnd the stream is asked about the end in either case.
long Connection::receiveInto(std::string& out, std::size_t size, EndRule rule) {
    // Large requests that find the buffer empty are read straight into out, in steps that grow
    // with the data received, never with the size asked for: the same bytes in fewer calls.
    constexpr std::size_t directStep = 64 * 1024;
    std::size_t copied = 0;
    while (copied < size) {
        if (currPos_ >= bufLen_) {
            std::size_t remaining = size - copied;
            if (remaining >= bufferSize) {
                // If reads come back full, 200000 bytes take three steps of 65536, and 3392 remain
                // for another round.
                std::size_t step = std::min(remaining, directStep);
                std::size_t before = out.size();
                BodyRoom(out).makeRoom(step);
                // The string is grown so that the read can write into it, then cut back to what
                // arrived.
                out.resize(before + step);
                long result = readDirect(out.data() + before, step);
                if (result <= 0 && rule == EndRule::orderlyEnd)
                    stream().requireOrderlyEnd(result, errno);
                out.resize(before + (result > 0 ? static_cast<std::size_t>(result) : 0));
                if (result <= 0)
                    return copied > 0 ? static_cast<long>(copied) : result;
                // These bytes bypass the buffer and consume(), so the last one is recorded here.
                lastTaken_ = out.back();
                copied += static_cast<std::size_t>(result);
                continue;
            }
            int result = readIntoBuffer();
            if (result <= 0 && rule == EndRule::orderlyEnd)
                stream().requireOrderlyEnd(result, errno);
            if (result <= 0)
                return copied > 0 ? static_cast<long>(copied) : result;
        }
        std::size_t piece = std::min(size - copied, bufLen_ - currPos_);
        BodyRoom(out).makeRoom(piece);
        out.append(buffer_.data() + currPos_, piece);
        consume(piece);
        copied += piece;
    }
    return static_cast<long>(copied);
}

// The position does not advance, so the next read delivers the same byte again. On an end or
// failure c is left untouched.
int Connection::peekByte(char& c) {
    if (currPos_ >= bufLen_) {
        int result = readIntoBuffer();
        if (result <= 0)
            return result;
    }
    c = buffer_[currPos_];
    return 1;
}

// The current errno wins over the saved one. When both are zero there is no code to report, and
// that is raised as an error of its own.
int Connection::getSocketError() {
    TRACE_PROC("getSocketError");
    int errorNumber = errno;
    if (errorNumber == 0)
        errorNumber = lastError_;
    if (errorNumber == 0)
        base::raiseOSError(0, base::ErrorMessage::osNoSocketErrorCode);
    return errorNumber;
}

long Connection::fill() {
    if (currPos_ < bufLen_)
        return static_cast<long>(bufLen_ - currPos_);
    return readIntoBuffer();
}

// The stream's socketError sees the error first; if it returns, the result tells whether the error
// counts as a disconnection.
bool Connection::readFailed(long result) {
    TRACE_PROC("readFailed");
    int errorNumber = getSocketError();
    TRACE_LINE();
    stream().socketError(result, errorNumber);
    return isDisconnection(errorNumber);
}

std::size_t Connection::recvInto(std::string& out, std::size_t size, EndRule rule) {
    TRACE_PROC("recvInto");
    std::size_t before = out.size();
    TRACE_LINE();
    long result = receiveInto(out, size, rule);
    if (result < 0) {
        // A negative result means nothing was received, so out goes back to the length the caller
        // passed in.
        out.resize(before);
        int errorNumber = getSocketError();
        TRACE_LINE();
        stream().socketError(result, errorNumber);
        return 0;
    }
    return out.size() - before;
}

void Connection::send(std::string_view data) {
    TRACE_PROC("send");
    std::size_t written = 0;
    int retries = 0;
    while (written < data.size()) {
        errno = 0;
        long result = stream().write(data.data() + written, data.size() - written);
        if (result > 0) {
            // A write may take only part of the data: after 4 of 10 bytes the next call starts at
            // offset 4 with 6 left.
            written += static_cast<std::size_t>(result);
            continue;
        }
        // Saved at once, before another call can change errno.
        int errorNumber = errno;
        if (result < 0 && (errorNumber == EINTR || errorNumber == EAGAIN)) {
            if (++retries > maxSendRetries)
                base::raiseOSError(errorNumber, base::ErrorMessage::osCouldNotSendAll);
            continue;
        }
        // A result of zero with no error number is passed on as it is, since getSocketError would
        // raise for lack of a code.
        if (errorNumber == 0 && result < 0)
            errorNumber = getSocketError();
        TRACE_LINE();
        stream().socketError(result, errorNumber);
        // A disconnection, or a TLS write that made no progress: what is left is not sent, and
        // the next read finds the connection closed.
        return;
    }
}

void Connection::close() {
    // Unread bytes are dropped with the connection, otherwise a later read would still deliver
    // them.
    currPos_ = 0;
    bufLen_ = 0;
    stream().close();
}

// Peeking leaves the byte in the buffer for the real read. False means the peer ended the
// connection, or a failure that socketError did not raise.
bool Connection::awaitInput() {
    TRACE_PROC("awaitInput");
    char c = 0;
    int result = peekByte(c);
    if (result < 0) {
        int errorNumber = getSocketError();
        TRACE_LINE();
        stream().socketError(result, errorNumber);
    }
    return result > 0;
}
} // namespace scraper::fetch
