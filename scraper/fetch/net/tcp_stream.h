// SPDX-License-Identifier: Apache-2.0
// A TCP connection as a stream: plain reads and writes on its descriptor.
#pragma once

#include "scraper/base/export.h"
#include "scraper/fetch/net/stream.h"
#include "scraper/fetch/net/time_limit.h"

#include <cstdint>
#include <string_view>

namespace scraper::fetch {

// Owns its descriptor; move-only. A closed or moved-from stream has none, and its reads and
// writes fail as calls on a bad descriptor do.
//
// Without a time limit every call blocks until it completes or fails, and no poll is made. With
// one, the descriptor is non-blocking from the connect on, and each connect to an address, each
// wait for data and each wait to send data may take up to the per-wait limit, and no longer than
// the whole request's deadline allows, before it raises TimeoutError (raiseTimeout). Once that
// deadline has passed, the next read or write raises the whole request's TimeoutError at once.
class SCRAPER_API TcpStream final : public Stream {
public:
    // Resolves host (resolveHost, any family) and connects over TCP to the first address that
    // accepts. Raises OSError when resolution fails (the resolver's text as additional info),
    // when a socket cannot be made, or with the last connect failure; IOError "Couldn't resolve
    // address: " + host when no IPv4 or IPv6 address was found. With a per-wait limit an address
    // that has not answered within it counts as failed, and when the last address failed so,
    // TimeoutError for waitFor::connecting, the host and the port. The
    // resolution waits under the limit too (see resolveHost). When the whole request's deadline
    // passes, during the resolution or any connect, dial raises its TimeoutError at once.
    static TcpStream dial(std::string_view host, std::uint16_t port, const TimeLimit& limit = {});

    // Takes ownership of an already connected stream descriptor, or none for -1. With a time
    // limit the descriptor must be non-blocking.
    explicit TcpStream(int descriptor = -1, const TimeLimit& limit = {}) noexcept
        : descriptor_(descriptor), limit_(limit) {}
    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;
    ~TcpStream() override;

    // With a time limit, waits up to it for data: TimeoutError for waitFor::data, or the whole
    // request's.
    long read(char* destination, std::size_t size) override;
    // Never raises SIGPIPE: a peer that went away gives EPIPE. With a time limit, waits up to it
    // for room to send: TimeoutError for waitFor::sending, or the whole request's.
    long write(const char* data, std::size_t size) override;
    // OSError for a failed call (result -1) unless it is a disconnection.
    void socketError(long result, int errorNumber) override;
    // Only a close ends the stream in order; a reset raises its OSError.
    void requireOrderlyEnd(long result, int errorNumber) override;
    void close() override;
    bool isOpen() const noexcept override { return descriptor_ >= 0; }

    int descriptor() const noexcept { return descriptor_; }

    const TimeLimit& timeLimit() const noexcept { return limit_; }

    // Replaces the limits, for the next request over a kept connection. Switches the descriptor
    // between blocking and non-blocking when one of the limits is set and the other not.
    void setTimeLimit(const TimeLimit& limit) override;

private:
    [[noreturn]] void raisePeerGone(int errorNumber);

    int descriptor_ = -1;
    TimeLimit limit_;
};

} // namespace scraper::fetch
