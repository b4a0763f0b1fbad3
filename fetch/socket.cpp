/*
 * Opens TCP connections, can lay a TLS session over the descriptor, and reads through one buffer
 * that all the receiving calls share. dial or adopt supplies the descriptor; for TLS,
 * wrapConnectedSocket follows before any data is exchanged. Reads end in readDirect, which picks
 * recv or the TLS read, and failures mostly go to socketError, which raises or lets a
 * disconnection of the peer pass. noShutdown_ marks a session that can no longer be shut down in
 * order, so close skips the close notify. release frees the session and the descriptor.
 */
#include "fetch/socket.h"

#include "base/checks.h"
#include "base/error.h"
#include "base/frame.h"
#include "fetch/ip_address.h"
#include "fetch/tls_context.h"

#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace fetch {
namespace {

// Values of SSL_get_error.
constexpr int sslErrorSsl = 1;
constexpr int sslErrorWantRead = 2;
constexpr int sslErrorWantWrite = 3;
constexpr int sslErrorWantX509Lookup = 4;
// The cause is in errno or in the library's error queue, so both have to be looked at.
constexpr int sslErrorSyscall = 5;
// The peer sent its close notify: the orderly end of a TLS stream.
constexpr int sslErrorZeroReturn = 6;
constexpr int sslErrorWantConnect = 7;
constexpr int sslErrorWantAccept = 8;

// SSL_ctrl command that sets the SNI name, and the name type of a host name.
constexpr int sslCtrlSetTlsextHostname = 55;
constexpr long tlsextNametypeHostName = 0;

// X509_check_host flag that refuses wildcards inside a label ("f*.example.com"): only a whole
// leftmost label may be "*".
constexpr unsigned int x509CheckFlagNoPartialWildcards = 0x4;

// SSL_state bits that mean the handshake is still running.
constexpr int sslStateInInitMask = 0x3000;

// Counts the interrupted attempts of one send call as a whole; progress in between does not reset
// it.
constexpr int maxSendRetries = 100;

// EPIPE, ECONNRESET and ENETRESET mean the peer went away: a read sees the end of the stream
// and a write just stops.
bool isDisconnection(int errorNumber) {
    return errorNumber == EPIPE || errorNumber == ECONNRESET || errorNumber == ENETRESET;
}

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
    // Does not close a descriptor already held, so it may be called only while get() is negative,
    // as dial does.
    void reset(int descriptor) noexcept { descriptor_ = descriptor; }
    int get() const noexcept { return descriptor_; }
    // Hands the descriptor to the caller; the -1 left behind keeps the destructor from closing it.
    int release() noexcept { return std::exchange(descriptor_, -1); }

private:
    int descriptor_ = -1;
};

// One call frees the whole linked list, so only its head may be owned by the unique_ptr.
struct AddressListFree {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

// Takes a pending SIGPIPE off the queue while it is still blocked. Left there, it would be
// delivered as soon as the caller unblocks it, and its default action ends the process.
void consumePendingSigpipe(const sigset_t& pipeSignal) {
    TRACE_PROC("consumePendingSigpipe");
    // Wait only for a signal that is there: an EPIPE that raised none must not hang the close.
    sigset_t pending;
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1)
        return;
    int received = 0;
    // sigwait returns the error number itself and does not report it through errno.
    if (int status = sigwait(&pipeSignal, &received); status != 0)
        base::raiseOSError(status, "Couldn't select SIGPIPE");
    BASE_ASSERT(received == SIGPIPE, "");
}

} // namespace

Socket Socket::dial(std::string_view host, std::uint16_t port) {
    TRACE_PROC("dial");
    addrinfo hints{};
    // Asks for IPv4 and IPv6 addresses alike; the loop below sorts them into the two slots.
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
    // Frees the list on every way out, including the raises below; found goes on being used as a
    // plain pointer into it.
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
        // Saved at once, because later calls may overwrite errno before the error is raised.
        lastError = errno;
    }
    if (connected != nullptr)
        return Socket(connected->release());
    if (triedAny)
        base::raiseOSError(lastError);
    // Reached when the list held no IPv4 or IPv6 address, so there is no connect error to report.
    base::raise("IOError", "Couldn't resolve address: " + hostText);
}

// The Socket takes ownership: the descriptor is closed by close, by the destructor or by an
// assignment over the Socket, so the caller must not close it as well.
Socket Socket::adopt(int descriptor) {
    return Socket(descriptor);
}

// Unread bytes move along with the connection. The source is left with descriptor -1, no session
// and an empty buffer, so destroying it closes nothing.
Socket::Socket(Socket&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), ssl_(std::move(other.ssl_)),
      context_(std::exchange(other.context_, nullptr)), noShutdown_(other.noShutdown_),
      lastError_(other.lastError_), currPos_(std::exchange(other.currPos_, 0)),
      bufLen_(std::exchange(other.bufLen_, 0)), buffer_(other.buffer_) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // The connection held so far is dropped without a close notify; call close first if the
        // peer should get one.
        release();
        descriptor_ = std::exchange(other.descriptor_, -1);
        ssl_ = std::move(other.ssl_);
        context_ = std::exchange(other.context_, nullptr);
        noShutdown_ = other.noShutdown_;
        lastError_ = other.lastError_;
        currPos_ = std::exchange(other.currPos_, 0);
        bufLen_ = std::exchange(other.bufLen_, 0);
        buffer_ = other.buffer_;
    }
    return *this;
}

// Sends no close notify, since that can raise; only close does.
Socket::~Socket() {
    release();
}

void Socket::release() noexcept {
    // The session goes first, while its descriptor is still open. SSL_set_fd leaves the descriptor
    // to the caller, so freeing the session does not close it. The -1 and the null session make a
    // second release harmless.
    ssl_.reset();
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
    context_ = nullptr;
    currPos_ = 0;
    bufLen_ = 0;
}

// Runs the TLS handshake over the connected descriptor and then checks that the certificate names
// the host. The SNI name must be set before the handshake because it travels in the first message.
// An empty host gets neither SNI nor the name check.
void Socket::wrapConnectedSocket(TlsContext& context, std::string_view host) {
    TRACE_PROC("wrapConnectedSocket");
    const TlsLibrary& tls = tlsLibrary();
    context_ = &context;
    TRACE_LINE();
    ssl_.reset(tls.sslNew(context.handle()));
    if (!ssl_)
        raiseSSLError();
    noShutdown_ = false;
    if (tls.sslSetFd(ssl_.get(), descriptor_) != 1)
        raiseSSLError();
    // "good.test." names the same host as "good.test", but SNI carries no trailing dot and the
    // certificate names the host without it.
    std::string name(host.ends_with('.') ? host.substr(0, host.size() - 1) : host);
    // Only names go out as SNI; an address in the extension is not allowed.
    if (!name.empty() && !isIpAddress(name))
        tls.sslCtrl(ssl_.get(), sslCtrlSetTlsextHostname, tlsextNametypeHostName, name.data());
    // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
    // would make this result look like a different failure.
    tls.errClearError();
    errno = 0;
    TRACE_LINE();
    int result = tls.sslConnect(ssl_.get());
    if (result != 1) {
        // Kept before other calls can change errno; raisePeerGone needs the value after
        // socketError has returned.
        int errorNumber = errno;
        TRACE_LINE();
        socketError(result, errorNumber);
        // The mapping lets a disconnection pass, but a handshake that did not finish leaves no
        // session to check or to write to.
        TRACE_LINE();
        raisePeerGone(errorNumber);
    }
    if (!host.empty()) {
        TRACE_LINE();
        checkCertificateName(name);
    }
}

// An address is matched with X509_check_ip_asc and a name with X509_check_host, because
// certificates list the two as different kinds of entry. The peer certificate comes with a
// reference of its own, which the unique_ptr gives back.
void Socket::checkCertificateName(const std::string& host) {
    TRACE_PROC("checkCertName");
    const TlsLibrary& tls = tlsLibrary();
    TRACE_LINE();
    if (tls.sslGetPeerCertificate == nullptr)
        raiseSSLError("SSL import failed");
    std::unique_ptr<X509, X509Free> certificate(tls.sslGetPeerCertificate(ssl_.get()));
    if (!certificate)
        raiseSSLError("No SSL certificate found.");
    int match = 0;
    if (isIpAddress(host)) {
        requireTlsSymbol(tls.x509CheckIpAsc != nullptr, "X509_check_ip_asc");
        match = tls.x509CheckIpAsc(certificate.get(), host.c_str(), 0);
    } else {
        // The common name counts only for a certificate without DNS names.
        match = tls.x509CheckHost(certificate.get(), host.data(), host.size(),
                                  x509CheckFlagNoPartialWildcards, nullptr);
    }
    certificate.reset();
    TRACE_LINE();
    // Only 1 is a match: 0 means that the name differs and a negative value that the check itself
    // failed, so testing for non-zero would accept errors.
    if (match != 1)
        raiseSSLError("SSL Certificate check failed.");
}

// Overwrites the buffer, so it may be called only when currPos_ has reached bufLen_; otherwise
// unread bytes are lost. After an end or an error the buffer counts as empty, and the caller gets
// the raw result.
int Socket::readIntoBuffer() {
    long result = readDirect(buffer_.data(), bufferSize);
    currPos_ = 0;
    bufLen_ = result > 0 ? static_cast<std::size_t>(result) : 0;
    return static_cast<int>(result);
}

// Makes a single read and returns its raw result: the byte count, 0 at an end, or a negative value
// on failure. It bypasses the buffer, so bytes still buffered must be taken first or the stream
// gets out of order.
long Socket::readDirect(char* destination, std::size_t size) {
    long result = 0;
    // The error number is read after a failed call, so it must not be left over from another.
    errno = 0;
    if (ssl_) {
        const TlsLibrary& tls = tlsLibrary();
        tls.errClearError();
        result = tls.sslRead(ssl_.get(), destination, static_cast<int>(size));
    } else {
        result = static_cast<long>(::recv(descriptor_, destination, size, 0));
    }
    if (result < 0)
        lastError_ = errno;
    return result;
}

// Reads on until size bytes are copied or the stream ends or fails. If 10 bytes are asked for and
// 4 arrive before the end, it returns 4; 0 or a negative result is returned only when nothing was
// copied. Under EndRule::orderlyEnd the kind of end is checked first, so a broken connection
// raises even after some bytes have arrived.
long Socket::receiveInto(std::string& out, std::size_t size, EndRule rule) {
    // Large requests that find the buffer empty are read straight into out, in steps that grow
    // with the data received, never with the size asked for: the same bytes in fewer calls.
    constexpr std::size_t directStep = 64 * 1024;
    std::size_t copied = 0;
    while (copied < size) {
        if (currPos_ >= bufLen_) {
            std::size_t remaining = size - copied;
            if (remaining >= bufferSize) {
                std::size_t step = std::min(remaining, directStep);
                std::size_t before = out.size();
                out.resize(before + step);
                long result = readDirect(out.data() + before, step);
                if (result <= 0 && rule == EndRule::orderlyEnd)
                    requireOrderlyEnd(result, errno);
                // Cuts the space reserved for the step back to what arrived: a step of 65536 that
                // receives 1400 bytes leaves out 1400 longer.
                out.resize(before + (result > 0 ? static_cast<std::size_t>(result) : 0));
                if (result <= 0)
                    return copied > 0 ? static_cast<long>(copied) : result;
                copied += static_cast<std::size_t>(result);
                continue;
            }
            int result = readIntoBuffer();
            if (result <= 0 && rule == EndRule::orderlyEnd)
                requireOrderlyEnd(result, errno);
            if (result <= 0)
                return copied > 0 ? static_cast<long>(copied) : result;
        }
        std::size_t piece = std::min(size - copied, bufLen_ - currPos_);
        out.append(buffer_.data() + currPos_, piece);
        currPos_ += piece;
        copied += piece;
    }
    return static_cast<long>(copied);
}

// Shows the next byte without consuming it; the caller advances currPos_ to take it. Returns 1, or
// the result of the failed read, in which case c is unchanged.
int Socket::peekByte(char& c) {
    if (currPos_ >= bufLen_) {
        int result = readIntoBuffer();
        if (result <= 0)
            return result;
    }
    c = buffer_[currPos_];
    return 1;
}

// Prefers errno, then the error kept by the last failed read, and raises when both are zero. Call
// it right after the failure, before another call changes errno.
int Socket::getSocketError() {
    TRACE_PROC("getSocketError");
    int errorNumber = errno;
    if (errorNumber == 0)
        errorNumber = lastError_;
    if (errorNumber == 0)
        base::raiseOSError(0, "No valid socket error code available");
    return errorNumber;
}

std::string Socket::recv(std::size_t size) {
    std::string data;
    recvInto(data, size);
    return data;
}

// Appends to out and returns the number of bytes added. When the read fails with nothing copied,
// out gets its old length back, and socketError either raises or, for a disconnection, lets the
// call return 0 as at the end of the stream.
std::size_t Socket::recvInto(std::string& out, std::size_t size, EndRule rule) {
    TRACE_PROC("recv");
    std::size_t before = out.size();
    TRACE_LINE();
    long result = receiveInto(out, size, rule);
    if (result < 0) {
        out.resize(before);
        int errorNumber = getSocketError();
        TRACE_LINE();
        socketError(result, errorNumber);
        return 0;
    }
    return out.size() - before;
}

// Returns only for an orderly end, and raises otherwise. Over TLS that takes the peer's close
// notify: a bare TCP close could have cut the data short, so a result of 0 alone is not enough.
void Socket::requireOrderlyEnd(long result, int errorNumber) {
    TRACE_PROC("requireOrderlyEnd");
    bool peerGone = false;
    if (ssl_) {
        int kind = tlsLibrary().sslGetError(ssl_.get(), static_cast<int>(result));
        if (kind == sslErrorZeroReturn)
            return;
        peerGone = kind == sslErrorSyscall && isDisconnection(errorNumber);
    } else {
        // A close is all a plain connection has to tell its end by.
        if (result == 0)
            return;
        if (errorNumber == 0)
            errorNumber = getSocketError();
        peerGone = isDisconnection(errorNumber);
    }
    if (!peerGone) {
        // The mapping raises for everything but a disconnection; it reads the error number
        // afresh.
        errno = errorNumber;
        TRACE_LINE();
        socketError(result, errorNumber);
    }
    TRACE_LINE();
    raisePeerGone(errorNumber);
}

// Raises in every case, preferring the TLS library's queued error to the system's error number.
// The flag is set first, so that a later close does not try to write a notify to a peer that has
// left.
void Socket::raisePeerGone(int errorNumber) {
    TRACE_PROC("raisePeerGone");
    noShutdown_ = true;
    if (ssl_ && tlsLibrary().errPeekLastError() != 0)
        raiseSSLError();
    base::raiseOSError(errorNumber);
}

// Returns the line without its ending, which may be CR LF, a lone LF or a lone CR. An empty line
// comes back as "\r\n", so that "" is left to mean the end of the stream or a disconnection; a
// line cut off by the end of the stream is dropped.
std::string Socket::recvLine(std::size_t maxLength) {
    TRACE_PROC("recvLine");
    std::string line;
    auto failed = [&](int result) {
        int errorNumber = getSocketError();
        if (isDisconnection(errorNumber))
            line.clear();
        TRACE_LINE();
        socketError(result, errorNumber);
        return line;
    };
    while (true) {
        char c = 0;
        int result = peekByte(c);
        if (result < 0)
            return failed(result);
        if (result == 0)
            return {};
        ++currPos_;
        if (c == '\r') {
            result = peekByte(c);
            if (result <= 0)
                return failed(result);
            // Another byte after the CR belongs to the next line and stays in the buffer: "a\rb"
            // gives "a", and the next call starts at b.
            if (c == '\n')
                ++currPos_;
            return line.empty() ? std::string("\r\n") : line;
        }
        if (c == '\n')
            return line.empty() ? std::string("\r\n") : line;
        line += c;
        // Stops one character past the limit, so the caller can tell a line that is too long: with
        // a limit of 4, "abcd\n" gives "abcd" and "abcdef\n" gives "abcde". The rest stays unread.
        if (line.size() > maxLength)
            return line;
    }
}

// Repeats partial writes until everything is out. Returning does not prove that all was sent,
// because a disconnection ends the loop without raising.
void Socket::send(std::string_view data) {
    TRACE_PROC("send");
    std::size_t written = 0;
    int retries = 0;
    while (written < data.size()) {
        std::size_t remaining = data.size() - written;
        long result = 0;
        errno = 0;
        if (ssl_) {
            const TlsLibrary& tls = tlsLibrary();
            tls.errClearError();
            // The TLS write takes an int length, so larger data goes out in several pieces.
            int piece = static_cast<int>(std::min<std::size_t>(remaining, INT_MAX));
            result = tls.sslWrite(ssl_.get(), data.data() + written, piece);
        } else {
            // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE that could
            // end the process.
            result = ::send(descriptor_, data.data() + written, remaining, MSG_NOSIGNAL);
        }
        if (result > 0) {
            written += static_cast<std::size_t>(result);
            continue;
        }
        int errorNumber = errno;
        // written has not moved, so the next attempt offers the same bytes again, as a repeated
        // TLS write must. The 101st such failure raises.
        if (result < 0 && (errorNumber == EINTR || errorNumber == EAGAIN)) {
            if (++retries > maxSendRetries)
                base::raiseOSError(errorNumber, "Could not send all data.");
            continue;
        }
        if (errorNumber == 0 && result < 0)
            errorNumber = getSocketError();
        TRACE_LINE();
        socketError(result, errorNumber);
        // A disconnection, or a TLS write that made no progress: what is left is not sent, and
        // the next read finds the connection closed.
        return;
    }
}

// Turns a failed call into a raised error, but returns when the peer disconnected, so each caller
// decides what that means: send stops, recvInto returns 0, and the handshake raises. The TLS
// branch relies on errno being untouched since the failed call and on result being that call's own
// return value.
void Socket::socketError(long result, int errorNumber) {
    TRACE_PROC("socketError");
    if (ssl_) {
        if (result > 0)
            return;
        // Read before the library calls below, which may change errno.
        int currentError = errno;
        const TlsLibrary& tls = tlsLibrary();
        TRACE_LINE();
        switch (tls.sslGetError(ssl_.get(), static_cast<int>(result))) {
        case sslErrorSsl:
            // After this error or a system call error the session is beyond use, and OpenSSL
            // forbids SSL_shutdown on it.
            noShutdown_ = true;
            raiseSSLError();
        case sslErrorWantRead:
        case sslErrorWantWrite:
        case sslErrorWantConnect:
        case sslErrorWantAccept:
            raiseSSLError("Not enough data on socket.");
        case sslErrorWantX509Lookup:
            raiseSSLError("Function for x509 lookup has been called.");
        case sslErrorSyscall: {
            noShutdown_ = true;
            if (isDisconnection(currentError))
                return;
            unsigned long code = tls.errPeekLastError();
            // With an empty error queue, a result of 0 means that the stream ended without a close
            // notify, while a negative one points to the underlying read or write.
            if (code == 0 && result == 0)
                base::raiseOSError(
                    currentError,
                    "IO error has occurred because an EOF was observed that violates the protocol");
            if (code == 0)
                base::raiseOSError(currentError, "IO error has occurred in the BIO layer");
            raiseSSLError("IO error has occurred : " + sslErrorString(code));
        }
        case sslErrorZeroReturn:
            raiseSSLError("TLS/SSL connection failed to initiate, socket closed prematurely.");
        default:
            raiseSSLError("Unknown Error");
        }
    }
    // For a plain socket only -1 is a failure; 0 passes without an error.
    if (result == -1 && !isDisconnection(errorNumber))
        base::raiseOSError(errorNumber);
}

// Asks whichever state function the loaded library offers. With neither present the handshake
// counts as finished, so close still sends its notify.
bool Socket::handshakeFinished() const {
    const TlsLibrary& tls = tlsLibrary();
    if (tls.sslInInit != nullptr)
        return tls.sslInInit(ssl_.get()) == 0;
    if (tls.sslState != nullptr)
        return (tls.sslState(ssl_.get()) & sslStateInInitMask) == 0;
    return true;
}

// Sends the close notify where the session allows it, then frees everything. The guard's
// destructor runs even when the notify raises. A second call finds no session and no descriptor
// and does nothing.
void Socket::close() {
    TRACE_PROC("close");
    // Whatever the close notify does, the session is freed and the descriptor closed.
    struct ReleaseOnExit {
        Socket& socket;
        ~ReleaseOnExit() { socket.release(); }
    } releaseOnExit{*this};
    if (ssl_ && !noShutdown_ && handshakeFinished()) {
        TRACE_LINE();
        sendCloseNotify();
    }
}

// Blocks SIGPIPE in this thread around the shutdown, so that a closed peer gives EPIPE instead of
// ending the process. The order matters: block, shut down, take a pending signal away, and only
// then unblock.
void Socket::sendCloseNotify() {
    TRACE_PROC("sendCloseNotify");
    sigset_t pipeSignal;
    if (sigemptyset(&pipeSignal) != 0 || sigaddset(&pipeSignal, SIGPIPE) != 0)
        base::raiseOSError(errno, "Couldn't add SIGPIPE to Sigset");
    // The library writes with plain write(), which raises SIGPIPE on a closed peer.
    sigset_t previous;
    if (int status = pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous); status != 0)
        base::raiseOSError(status, "Couldn't block SIGPIPE");
    // If the caller had already blocked SIGPIPE, both the mask and a pending signal are left
    // alone, since they may be the caller's own.
    bool wasBlocked = sigismember(&previous, SIGPIPE) == 1;
    struct UnblockOnExit {
        const sigset_t* signal;
        bool active;
        // Covers the ways out that raise; errors are ignored here because a destructor must not
        // throw.
        ~UnblockOnExit() {
            if (active)
                pthread_sigmask(SIG_UNBLOCK, signal, nullptr);
        }
    } unblockOnExit{&pipeSignal, !wasBlocked};

    const TlsLibrary& tls = tlsLibrary();
    tls.errClearError();
    errno = 0;
    TRACE_LINE();
    int result = tls.sslShutdown(ssl_.get());
    // 0 means that our notify is sent but the peer's has not arrived, and 1 that both are done.
    // Either is enough here, as the descriptor is closed next without waiting for the peer.
    if (result != 0 && result != 1) {
        int errorNumber = errno;
        int kind = tls.sslGetError(ssl_.get(), result);
        bool peerGone = kind == sslErrorSyscall || kind == sslErrorZeroReturn;
        if (peerGone && errorNumber == EPIPE) {
            if (!wasBlocked)
                consumePendingSigpipe(pipeSignal);
        } else if (!(peerGone && isDisconnection(errorNumber))) {
            TRACE_LINE();
            socketError(result, errorNumber);
        }
    }
    if (!wasBlocked) {
        // Switched off first, so that the signal is unblocked once, by the call below, which can
        // report its failure.
        unblockOnExit.active = false;
        if (int status = pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr); status != 0)
            base::raiseOSError(status, "Couldn't unblock SIGPIPE");
    }
}

// Waits until a byte can be read and leaves it in the buffer for the next receive. Returns false
// at the end of the stream or on a disconnection, true at once when bytes are already buffered;
// other failures raise.
bool Socket::awaitInput() {
    TRACE_PROC("awaitInput");
    char c = 0;
    int result = peekByte(c);
    if (result < 0) {
        int errorNumber = getSocketError();
        TRACE_LINE();
        socketError(result, errorNumber);
    }
    return result > 0;
}
} // namespace fetch
