// A TCP connection as a stream: plain reads and writes on its descriptor.
#pragma once

#include "scraper/fetch/stream.h"

#include <cstdint>
#include <string_view>

namespace scraper::fetch {

// Owns its descriptor; move-only. A closed or moved-from stream has none, and its reads and
// writes fail as calls on a bad descriptor do.
class TcpStream final : public Stream {
public:
    // Resolves host (getaddrinfo, any family) and connects over TCP to the first address that
    // accepts. Raises OSError when resolution fails (the resolver's text as additional info),
    // when a socket cannot be made, or with the last connect failure; IOError "Couldn't resolve
    // address: " + host when no IPv4 or IPv6 address was found.
    static TcpStream dial(std::string_view host, std::uint16_t port);

    // Takes ownership of an already connected stream descriptor, or none for -1.
    explicit TcpStream(int descriptor = -1) noexcept : descriptor_(descriptor) {}
    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;
    ~TcpStream() override;

    long read(char* destination, std::size_t size) override;
    // Never raises SIGPIPE: a peer that went away gives EPIPE.
    long write(const char* data, std::size_t size) override;
    // OSError for a failed call (result -1) unless it is a disconnection.
    void socketError(long result, int errorNumber) override;
    // Only a close ends the stream in order; a reset raises its OSError.
    void requireOrderlyEnd(long result, int errorNumber) override;
    void close() override;
    bool isOpen() const noexcept override { return descriptor_ >= 0; }

    int descriptor() const noexcept { return descriptor_; }

private:
    [[noreturn]] void raisePeerGone(int errorNumber);

    int descriptor_ = -1;
};

} // namespace scraper::fetch
