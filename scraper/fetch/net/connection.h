// SPDX-License-Identifier: Apache-2.0
// The connection layer: a stream (TCP, optionally wrapped in TLS) read through a 4000-byte
// buffer and written whole. Without a time limit every call blocks until it completes or fails;
// with one, the stream raises TimeoutError where a wait takes longer (see TcpStream).
#pragma once

#include "scraper/base/export.h"
#include "scraper/fetch/http/stream_end.h"
#include "scraper/fetch/net/stream.h"
#include "scraper/fetch/net/time_limit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scraper::fetch {

class TcpStream;
class TlsContext;

// One connection over its stream. Move-only; the destructor frees the stream (for TLS without
// a close notify) if close() has not run. A moved-from connection reads and writes as a
// closed one.
class SCRAPER_API Connection {
public:
    // Size of the read buffer of every connection.
    static constexpr std::size_t bufferSize = 4000;

    // What a read takes for the end of the stream.
    enum class EndRule {
        // A reset, and a TLS end without close notify, end the stream like a close: enough
        // where the data frames itself or a cut shows anyway.
        anyEnd,
        // Only an orderly end ends the stream: a close (FIN) on a plain connection, a close
        // notify over TLS. A reset raises the OSError of the reset; a TLS end without close
        // notify raises the library's error, since it may have cut the data anywhere.
        orderlyEnd,
    };

    // A TCP connection to host and port, as TcpStream::dial makes it, with the time limits for
    // the resolution, the connect and every later wait, the TLS handshake included.
    static Connection dial(std::string_view host, std::uint16_t port, const TimeLimit& limit = {});

    // Takes ownership of an already connected stream descriptor (for tests: a socketpair end).
    static Connection adopt(int descriptor);

    // A connection over any stream (for tests: one in memory).
    explicit Connection(std::unique_ptr<Stream> stream) noexcept : stream_(std::move(stream)) {}

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Wraps the TCP connection in TLS as a client with the shared context, as
    // TlsStream::handshake describes. Raises SslError (or OSError) on any failure; the caller
    // closes the connection then. The context must outlive the connection.
    void wrapConnectedSocket(TlsContext& context, std::string_view host);

    // Appends up to size bytes to out: fewer only when the peer closed; the number appended, 0
    // when it had closed already. A peer reset counts as closed, but with EndRule::orderlyEnd an
    // end that is not orderly raises instead. Other failures raise OSError or SslError.
    std::size_t recvInto(std::string& out, std::size_t size, EndRule rule = EndRule::anyEnd);

    // The bytes read into the buffer and not yet taken.
    std::string_view buffered() const noexcept {
        return {buffer_.data() + currPos_, bufLen_ - currPos_};
    }

    // Gives parser what the buffer holds, reading once when it is empty: what parser.feed(bytes)
    // returned (a count taken, or a result whose taken member is one), or none when the stream
    // ended. Where a read ends the stream right after a CR, the parser says what that cut
    // (finish(StreamEnd::cutAfterCr)); a cut line end, like any failed read, is then the
    // stream's to report: it raises (OSError "No valid socket error code available" when no
    // error number is known, or the error the stream maps it to), or takes it for a
    // disconnection, which ends the stream; otherwise the parser hears of the failed read
    // (finish(StreamEnd::failedRead)), and where that ended its line, feeding goes on with the
    // result of feeding it no bytes. An orderly end is left to the caller, who tells the parser.
    template <class Parser>
    auto feedOnce(Parser& parser) -> std::optional<decltype(parser.feed(std::string_view()))>;

    // Waits until a byte has arrived and leaves it unread: false when the peer closed (or reset
    // the connection) first. Other failures raise as recvInto does.
    bool awaitInput();

    // Writes all of data. A disconnection by the peer ends the write without an error (the next
    // read finds the connection closed); EINTR or EAGAIN more than 100 times raise OSError.
    void send(std::string_view data);

    // Closes the stream (over TLS with a close notify, see TlsStream::close) and empties the
    // buffer. What the stream holds is released even when the close raises.
    void close();

    // Replaces the time limits of the stream (Stream::setTimeLimit), as a new request over the
    // kept connection starts or ends.
    void setTimeLimit(const TimeLimit& limit) {
        if (stream_)
            stream_->setTimeLimit(limit);
    }

    // Whether the stream is still open.
    bool isOpen() const noexcept { return stream_ && stream_->isOpen(); }

    // Whether the connection runs a TLS session.
    bool isTls() const noexcept { return stream_ && stream_->isTls(); }

private:
    // A connection over a TCP stream that it may wrap in TLS.
    explicit Connection(std::unique_ptr<TcpStream> stream) noexcept;

    Stream& stream() noexcept;
    // Reads into the buffer when it is empty: the number of bytes buffered, 0 at the end of the
    // stream, negative on failure.
    long fill();
    // Takes count bytes of buffered().
    void consume(std::size_t count) noexcept {
        if (count > 0)
            lastTaken_ = buffer_[currPos_ + count - 1];
        currPos_ += count;
    }
    // The count a parser's feed took: its result, or the taken member of a larger result.
    static std::size_t bytesTaken(std::size_t taken) noexcept { return taken; }
    template <class Step> static std::size_t bytesTaken(const Step& step) noexcept {
        return step.taken;
    }
    // Reports the read that gave result (0 or less): whether it was a disconnection, which ends
    // the stream; false when the stream reported nothing.
    bool readFailed(long result);
    // One read of up to bufferSize bytes into the emptied buffer: the count, 0 at the end of
    // the stream, negative on failure (its error number saved in lastError_).
    int readIntoBuffer();
    // One read of up to size bytes straight into memory the caller owns, with the same results
    // as readIntoBuffer; the buffer stays empty.
    long readDirect(char* destination, std::size_t size);
    // Appends up to size bytes from the buffer, refilling it as it runs empty: the count, or
    // the failed fill's result when nothing was copied. Under EndRule::orderlyEnd a fill that
    // ends the stream otherwise than in order raises.
    long receiveInto(std::string& out, std::size_t size, EndRule rule);
    // The next byte without consuming it: 1, or the fill's result.
    int peekByte(char& c);
    // The error number of the failed read: errno, else the saved one; raises OSError if none.
    int getSocketError();

    std::unique_ptr<Stream> stream_;
    // The stream while it is the plain TCP one that dial or adopt made: what
    // wrapConnectedSocket wraps. Null for any other stream.
    TcpStream* tcp_ = nullptr;
    int lastError_ = 0;
    // The last byte a reader took, for telling an end right after a CR.
    char lastTaken_ = 0;
    std::size_t currPos_ = 0;
    std::size_t bufLen_ = 0;
    std::array<char, bufferSize> buffer_{};
};

template <class Parser>
auto Connection::feedOnce(Parser& parser)
    -> std::optional<decltype(parser.feed(std::string_view()))> {
    long result = fill();
    if (result > 0) {
        auto fed = parser.feed(buffered());
        consume(bytesTaken(fed));
        return fed;
    }
    StreamEnd end = result < 0           ? StreamEnd::failedRead
                    : lastTaken_ == '\r' ? parser.finish(StreamEnd::cutAfterCr)
                                         : StreamEnd::orderlyClose;
    if (end == StreamEnd::orderlyClose || readFailed(result) ||
        parser.finish(StreamEnd::failedRead) != StreamEnd::failedRead)
        return std::nullopt;
    return parser.feed(std::string_view());
}

} // namespace scraper::fetch
