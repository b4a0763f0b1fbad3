// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/net/tcp_stream.h"

#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "scraper/fetch/net/resolver.h"

#include <fcntl.h>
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
    ~OwnedDescriptor() {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    // Does not close a descriptor already held, so call it only while get() is negative, as dial
    // does.
    void reset(int descriptor) noexcept { descriptor_ = descriptor; }
    int get() const noexcept { return descriptor_; }
    // Leaves -1 behind, so the destructor does not close what the caller now owns.
    int release() noexcept { return std::exchange(descriptor_, -1); }

private:
    int descriptor_ = -1;
};

// What connectTo gives when the per-wait limit passed first: the attempt is still pending then,
// and the socket of no further use.
constexpr int limitPassed = -1;

// Connects descriptor to address: 0 when connected, limitPassed, or the error number. Raises
// the whole request's TimeoutError when its deadline passes first.
int connectTo(int descriptor, const addrinfo& address, const TimeLimit& limit) {
    TRACE_PROC("connectTo");
    if (::connect(descriptor, address.ai_addr, address.ai_addrlen) == 0)
        return 0;
    int error = errno;
    // Without a limit the socket blocks and connect's error is final. Under a limit, EINPROGRESS
    // means that the attempt goes on in the background.
    if (!limit.isSet() || error != EINPROGRESS)
        return error;
    WaitEnd end = limit.waitFromNow();
    TRACE_LINE();
    if (!awaitReady(descriptor, POLLOUT, end.deadline)) {
        if (end.wholeRequest)
            raiseTimeout(end, {});
        return limitPassed;
    }
    // Writable means only that the attempt has ended; SO_ERROR tells how, with 0 for connected.
    socklen_t size = sizeof error;
    if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

} // namespace

// Tries the resolver's addresses in order and keeps the first that connects. When none does, the
// last attempt decides the error: a refusal followed by a timeout raises the timeout, and a
// timeout followed by a refusal raises the refusal's error number.
TcpStream TcpStream::dial(std::string_view host, std::uint16_t port, const TimeLimit& limit) {
    TRACE_PROC("dial");
    std::string hostText(host);
    std::string portText = std::to_string(port);
    TRACE_LINE();
    AddressList addresses = resolveHost(hostText, portText, limit);

    // One socket per family, reused for every address of that family.
    OwnedDescriptor ipv4;
    OwnedDescriptor ipv6;
    OwnedDescriptor* connected = nullptr;
    bool triedAny = false;
    bool lastTimedOut = false;
    int lastError = 0;
    // Under a limit the socket must not block, or connect, recv and send would wait in the kernel
    // with no regard to the deadline.
    int socketFlags = SOCK_STREAM | SOCK_CLOEXEC | (limit.isSet() ? SOCK_NONBLOCK : 0);
    for (const addrinfo* address = addresses.get(); address != nullptr;
         address = address->ai_next) {
        OwnedDescriptor* slot = address->ai_family == AF_INET    ? &ipv4
                                : address->ai_family == AF_INET6 ? &ipv6
                                                                 : nullptr;
        // Addresses of other families are skipped and do not count as tried; a list with nothing
        // else ends in couldNotResolve.
        if (slot == nullptr)
            continue;
        if (slot->get() < 0) {
            int descriptor = ::socket(address->ai_family, socketFlags, IPPROTO_TCP);
            if (descriptor < 0)
                base::raiseOSError(errno);
            slot->reset(descriptor);
        }
        triedAny = true;
        TRACE_LINE();
        limit.checkRequest();
        TRACE_LINE();
        int error = connectTo(slot->get(), *address, limit);
        if (error == 0) {
            connected = slot;
            break;
        }
        lastTimedOut = error == limitPassed;
        if (lastTimedOut) {
            // A connect still pending leaves the socket busy: the next address gets a new one.
            ::close(slot->release());
        } else {
            lastError = error;
        }
    }
    // The stream takes over the connected descriptor; the other family's socket, if one was
    // opened, closes as dial returns.
    if (connected != nullptr)
        return TcpStream(connected->release(), limit);
    if (lastTimedOut)
        raiseTimeout(limit.perWaitMs(),
                     std::string(waitFor::connecting) + hostText + " port " + portText);
    if (triedAny)
        base::raiseOSError(lastError);
    base::raise(base::ErrorMessage::couldNotResolve, {hostText});
}

// The source is left with -1, so exactly one of the two streams closes the descriptor.
TcpStream::TcpStream(TcpStream&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), limit_(other.limit_) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        // Closes this stream's own descriptor first, which would otherwise leak when overwritten.
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
        limit_ = other.limit_;
    }
    return *this;
}

TcpStream::~TcpStream() {
    close();
}

long TcpStream::read(char* destination, std::size_t size) {
    limit_.checkRequest();
    while (true) {
        auto result = static_cast<long>(::recv(descriptor_, destination, size, 0));
        // EAGAIN under a limit means only that no data is there yet, so the loop waits and tries
        // again. Any other result goes to the caller with errno as recv left it.
        if (result >= 0 || !limit_.isSet() || (errno != EAGAIN && errno != EWOULDBLOCK))
            return result;
        TRACE_PROC("read");
        TRACE_LINE();
        awaitReadyOrRaise(descriptor_, POLLIN, limit_.waitFromNow(), waitFor::data);
        // Clears the EAGAIN, so that an end of stream on the next try does not reach the caller
        // with a stale error number.
        errno = 0;
    }
}

long TcpStream::write(const char* data, std::size_t size) {
    limit_.checkRequest();
    while (true) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE, which
        // by default ends the process. The count may be less than size.
        auto result = static_cast<long>(::send(descriptor_, data, size, MSG_NOSIGNAL));
        if (result >= 0 || !limit_.isSet() || (errno != EAGAIN && errno != EWOULDBLOCK))
            return result;
        TRACE_PROC("write");
        TRACE_LINE();
        awaitReadyOrRaise(descriptor_, POLLOUT, limit_.waitFromNow(), waitFor::sending);
        errno = 0;
    }
}

void TcpStream::setTimeLimit(const TimeLimit& limit) {
    TRACE_PROC("setTimeLimit");
    // The descriptor is non-blocking exactly when a limit is set, so its flags change only when a
    // limit appears or goes away. Swapping one limit for another needs no system call.
    if (descriptor_ >= 0 && limit.isSet() != limit_.isSet()) {
        int flags = ::fcntl(descriptor_, F_GETFL);
        if (flags < 0)
            base::raiseOSError(errno);
        flags = limit.isSet() ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
        if (::fcntl(descriptor_, F_SETFL, flags) != 0)
            base::raiseOSError(errno);
    }
    // Stored last: if fcntl fails and raises, the old limit still matches the descriptor's mode.
    limit_ = limit;
}

void TcpStream::socketError(long result, int errorNumber) {
    TRACE_PROC("socketError");
    // A disconnection returns quietly here, so a caller that must not take it for a normal end
    // uses requireOrderlyEnd.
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
    // Reached for a disconnection such as ECONNRESET, which socketError would let pass.
    raisePeerGone(errorNumber);
}

void TcpStream::raisePeerGone(int errorNumber) {
    TRACE_PROC("raisePeerGone");
    base::raiseOSError(errorNumber);
}

// May be called repeatedly: the -1 it leaves makes later calls, the destructor's included, do
// nothing.
void TcpStream::close() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
}

} // namespace scraper::fetch
