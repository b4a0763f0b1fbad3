#include "scraper/fetch/tcp_stream.h"

#include "scraper/base/error.h"
#include "scraper/base/frame.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

namespace scraper::fetch {
namespace {

// A descriptor that dial may still give up.
class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    ~OwnedDescriptor() {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    void reset(int descriptor) noexcept { descriptor_ = descriptor; }
    int get() const noexcept { return descriptor_; }
    int release() noexcept { return std::exchange(descriptor_, -1); }

private:
    int descriptor_ = -1;
};

struct AddressListFree {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

} // namespace

TcpStream TcpStream::dial(std::string_view host, std::uint16_t port) {
    TRACE_PROC("dial");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    std::string hostText(host);
    std::string portText = std::to_string(port);
    addrinfo* found = nullptr;
    // The message names the error number the resolver leaves, so start from none.
    errno = 0;
    TRACE_LINE();
    int status = getaddrinfo(hostText.c_str(), portText.c_str(), &hints, &found);
    if (status != 0)
        base::raiseOSError(errno, gai_strerror(status));
    std::unique_ptr<addrinfo, AddressListFree> addresses(found);

    // One socket per family, reused for every address of that family.
    OwnedDescriptor ipv4;
    OwnedDescriptor ipv6;
    OwnedDescriptor* connected = nullptr;
    bool triedAny = false;
    int lastError = 0;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        OwnedDescriptor* slot = address->ai_family == AF_INET    ? &ipv4
                                : address->ai_family == AF_INET6 ? &ipv6
                                                                 : nullptr;
        if (slot == nullptr)
            continue;
        if (slot->get() < 0) {
            int descriptor = ::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
            if (descriptor < 0)
                base::raiseOSError(errno);
            slot->reset(descriptor);
        }
        triedAny = true;
        TRACE_LINE();
        if (::connect(slot->get(), address->ai_addr, address->ai_addrlen) == 0) {
            connected = slot;
            break;
        }
        lastError = errno;
    }
    if (connected != nullptr)
        return TcpStream(connected->release());
    if (triedAny)
        base::raiseOSError(lastError);
    base::raise("IOError", "Couldn't resolve address: " + hostText);
}

TcpStream::TcpStream(TcpStream&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

TcpStream::~TcpStream() {
    close();
}

long TcpStream::read(char* destination, std::size_t size) {
    return static_cast<long>(::recv(descriptor_, destination, size, 0));
}

long TcpStream::write(const char* data, std::size_t size) {
    return static_cast<long>(::send(descriptor_, data, size, MSG_NOSIGNAL));
}

void TcpStream::socketError(long result, int errorNumber) {
    TRACE_PROC("socketError");
    if (result == -1 && !isDisconnection(errorNumber))
        base::raiseOSError(errorNumber);
}

void TcpStream::requireOrderlyEnd(long result, int errorNumber) {
    TRACE_PROC("requireOrderlyEnd");
    // A close is all a plain connection has to tell its end by.
    if (result == 0)
        return;
    if (!isDisconnection(errorNumber)) {
        TRACE_LINE();
        socketError(result, errorNumber);
    }
    TRACE_LINE();
    raisePeerGone(errorNumber);
}

void TcpStream::raisePeerGone(int errorNumber) {
    TRACE_PROC("raisePeerGone");
    base::raiseOSError(errorNumber);
}

void TcpStream::close() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
}

} // namespace scraper::fetch
