#include "fetch/socket.h"

namespace fetch {

void SslFree::operator()(Ssl*) const noexcept {}

Socket Socket::dial(std::string_view, std::uint16_t) {
    return Socket(-1);
}
Socket Socket::adopt(int descriptor) {
    return Socket(descriptor);
}
Socket::Socket(Socket&&) noexcept = default;
Socket& Socket::operator=(Socket&&) noexcept = default;
Socket::~Socket() = default;
void Socket::wrapConnectedSocket(TlsContext&, std::string_view) {}
std::string Socket::recv(std::size_t) {
    return {};
}
std::string Socket::recvLine(std::size_t) {
    return {};
}
void Socket::send(std::string_view) {}
void Socket::close() {}
bool isIpAddress(std::string_view) {
    return false;
}

} // namespace fetch
