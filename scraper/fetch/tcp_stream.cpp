// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/tcp_stream.h"

#include "scraper/base/error.h"
#include "scraper/base/frame.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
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
    // Closes whatever is still held when dial leaves, by return or by exception; after release()
    // the value is -1 and nothing is closed.
    ~OwnedDescriptor() {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    // Does not close a descriptor already held, so it may only be called on an empty slot; dial
    // checks get() < 0 first.
    void reset(int descriptor) noexcept { descriptor_ = descriptor; }
    int get() const noexcept { return descriptor_; }
    int release() noexcept { return std::exchange(descriptor_, -1); }

private:
    int descriptor_ = -1;
};

struct AddressListFree {
    // Lets unique_ptr free the whole getaddrinfo list in one call, on every way out of dial.
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

// What connectTo gives when the time limit passed first: the attempt is still pending then, and
// the socket of no further use.
constexpr int limitPassed = -1;

// Connects descriptor to address: 0 when connected, limitPassed, or the error number.
int connectTo(int descriptor, const addrinfo& address, int timeLimitMs) {
    TRACE_PROC("connectTo");
    if (::connect(descriptor, address.ai_addr, address.ai_addrlen) == 0)
        return 0;
    // Saved at once, because later calls may change errno.
    int error = errno;
    // Without a limit the socket blocks, so the error of connect is final. With one, EINPROGRESS
    // alone means the attempt goes on; any other error, such as an immediate refusal, is final
    // too.
    if (timeLimitMs < 0 || error != EINPROGRESS)
        return error;
    TRACE_LINE();
    if (!awaitReady(descriptor, POLLOUT, deadlineAfter(timeLimitMs)))
        return limitPassed;
    // Writable means the attempt has ended, not that it worked: SO_ERROR holds the outcome and
    // overwrites error, with 0 for a connection made. Without this read a refused connection would
    // pass for a good one.
    socklen_t size = sizeof error;
    if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

} // namespace

// Tries the resolved addresses in list order and hands the first connected socket to the returned
// stream. A negative timeLimitMs means no limit. The limit applies to each address by itself, not
// to the sum: with 3000 ms, two silent addresses can take about 6000 ms.
TcpStream TcpStream::dial(std::string_view host, std::uint16_t port, int timeLimitMs) {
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
        base::raiseOSError(errno, base::ErrorMessage::osResolver, {gai_strerror(status)});
    // Takes ownership only after the status check, since found holds a list only when getaddrinfo
    // succeeded.
    std::unique_ptr<addrinfo, AddressListFree> addresses(found);

    // One socket per family, reused for every address of that family.
    OwnedDescriptor ipv4;
    OwnedDescriptor ipv6;
    OwnedDescriptor* connected = nullptr;
    bool triedAny = false;
    bool lastTimedOut = false;
    int lastError = 0;
    // The non-blocking flag stays on the connected socket. read and write count on it: with a
    // limit set they expect EAGAIN instead of a call that blocks.
    int socketFlags = SOCK_STREAM | SOCK_CLOEXEC | (timeLimitMs >= 0 ? SOCK_NONBLOCK : 0);
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        OwnedDescriptor* slot = address->ai_family == AF_INET    ? &ipv4
                                : address->ai_family == AF_INET6 ? &ipv6
                                                                 : nullptr;
        // An address of another family is passed over and leaves triedAny false, so a list of
        // nothing else ends as an unresolved host.
        if (slot == nullptr)
            continue;
        if (slot->get() < 0) {
            int descriptor = ::socket(address->ai_family, socketFlags, IPPROTO_TCP);
            // A socket that cannot be made ends dial at once, even with addresses left to try.
            if (descriptor < 0)
                base::raiseOSError(errno);
            slot->reset(descriptor);
        }
        triedAny = true;
        TRACE_LINE();
        int error = connectTo(slot->get(), *address, timeLimitMs);
        if (error == 0) {
            connected = slot;
            break;
        }
        // Only the last attempt decides which error is raised. If the first address times out and
        // the second is refused, this ends false and the refusal is raised; in the reverse order
        // the timeout is.
        lastTimedOut = error == limitPassed;
        if (lastTimedOut) {
            // A connect still pending leaves the socket busy: the next address gets a new one.
            ::close(slot->release());
        } else {
            lastError = error;
        }
    }
    // release() leaves -1 in the slot, so its destructor does not close the socket the stream now
    // owns. A socket of the other family is closed on return.
    if (connected != nullptr)
        return TcpStream(connected->release(), timeLimitMs);
    if (lastTimedOut)
        raiseTimeout(timeLimitMs, "connecting to " + hostText + " port " + portText);
    if (triedAny)
        base::raiseOSError(lastError);
    base::raise(base::ErrorMessage::couldNotResolve, {hostText});
}

TcpStream::TcpStream(TcpStream&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), timeLimitMs_(other.timeLimitMs_) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    // Without this check a self-assignment would close the connection and then take over -1.
    if (this != &other) {
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
        timeLimitMs_ = other.timeLimitMs_;
    }
    return *this;
}

TcpStream::~TcpStream() {
    close();
}

long TcpStream::read(char* destination, std::size_t size) {
    while (true) {
        auto result = static_cast<long>(::recv(descriptor_, destination, size, 0));
        // All but "not ready yet" goes straight to the caller with errno untouched: bytes, the end
        // (0), a real error, or any failure when there is no limit.
        if (result >= 0 || timeLimitMs_ < 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return result;
        TRACE_PROC("read");
        TRACE_LINE();
        // The deadline starts anew for each wait, so the limit bounds a silence and not the whole
        // transfer. The loop then tries again, as readiness does not promise that the next call
        // succeeds.
        awaitReadyOrRaise(descriptor_, POLLIN, timeLimitMs_, deadlineAfter(timeLimitMs_),
                          "waiting for data");
        // recv leaves errno alone when it succeeds or meets the end, so the EAGAIN of the first
        // try would otherwise still stand beside a good result.
        errno = 0;
    }
}

// Waits as read does, but for room to send. The result may be less than size, as one successful
// send ends the loop; sending the rest is up to the caller.
long TcpStream::write(const char* data, std::size_t size) {
    while (true) {
        auto result = static_cast<long>(::send(descriptor_, data, size, MSG_NOSIGNAL));
        if (result >= 0 || timeLimitMs_ < 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return result;
        TRACE_PROC("write");
        TRACE_LINE();
        awaitReadyOrRaise(descriptor_, POLLOUT, timeLimitMs_, deadlineAfter(timeLimitMs_),
                          "waiting to send data");
        errno = 0;
    }
}

void TcpStream::socketError(long result, int errorNumber) {
    TRACE_PROC("socketError");
    // A disconnection returns quietly here, which leaves the caller to decide whether it counts as
    // an end.
    if (result == -1 && !isDisconnection(errorNumber))
        base::raiseOSError(errorNumber);
}

void TcpStream::requireOrderlyEnd(long result, int errorNumber) {
    TRACE_PROC("requireOrderlyEnd");
    // A close is all a plain connection has to tell its end by.
    if (result == 0)
        return;
    // Ordinary failures raise inside socketError. What gets past it is a disconnection, or a
    // result other than -1, and raisePeerGone raises for those.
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
    // Makes a second close harmless, which the destructor relies on after an explicit close, and
    // makes isOpen() false.
    descriptor_ = -1;
}

} // namespace scraper::fetch
