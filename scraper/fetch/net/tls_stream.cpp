// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/net/tls_stream.h"

#include "scraper/base/checks.h"
#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "scraper/fetch/net/ip_address.h"
#include "scraper/fetch/net/tls_constants.h"
#include "scraper/fetch/net/tls_context.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace scraper::fetch {
namespace {

void consumePendingSigpipe(const sigset_t& pipeSignal) {
    TRACE_PROC("consumePendingSigpipe");
    // Wait only for a signal that is there: an EPIPE that raised none must not hang the close.
    sigset_t pending;
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1)
        return;
    int received = 0;
    if (int status = sigwait(&pipeSignal, &received); status != 0)
        base::raiseOSError(status, base::ErrorMessage::osSelectSigpipe);
    BASE_ASSERT(received == SIGPIPE, "");
}

} // namespace

bool TlsStream::awaitRetry(int result, std::string_view what, const WaitEnd* end) {
    const TimeLimit& limit = connection_.timeLimit();
    if (!limit.isSet())
        return false;
    TRACE_PROC("awaitRetry");
    int errorNumber = errno;
    int kind = tlsLibrary().sslGetError(ssl_.get(), result);
    if (kind != sslErrorWantRead && kind != sslErrorWantWrite) {
        errno = errorNumber;
        return false;
    }
    TRACE_LINE();
    awaitReadyOrRaise(connection_.descriptor(), kind == sslErrorWantRead ? POLLIN : POLLOUT,
                      end != nullptr ? *end : limit.waitFromNow(), what);
    return true;
}

void TlsStream::handshake(TlsContext& context, std::string_view host) {
    TRACE_PROC("handshake");
    const TlsLibrary& tls = tlsLibrary();
    TRACE_LINE();
    ssl_.reset(tls.sslNew(context.handle()));
    if (!ssl_)
        raiseSSLError();
    noShutdown_ = false;
    if (tls.sslSetFd(ssl_.get(), connection_.descriptor()) != 1)
        raiseSSLError();
    // "good.test." names the same host as "good.test", but SNI carries no trailing dot and the
    // certificate names the host without it.
    std::string name(host.ends_with('.') ? host.substr(0, host.size() - 1) : host);
    // Only names go out as SNI; an address in the extension is not allowed.
    if (!name.empty() && !isIpAddress(name))
        tls.sslCtrl(ssl_.get(), sslCtrlSetTlsextHostname, tlsextNametypeHostName, name.data());
    // The whole handshake gets one time limit, however many waits it takes.
    const TimeLimit& limit = connection_.timeLimit();
    WaitEnd end = limit.isSet() ? limit.waitFromNow() : WaitEnd{};
    int result = 0;
    do {
        tls.errClearError();
        errno = 0;
        TRACE_LINE();
        result = tls.sslConnect(ssl_.get());
    } while (result != 1 && awaitRetry(result, waitFor::tlsHandshake, &end));
    if (result != 1) {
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

void TlsStream::checkCertificateName(const std::string& host) {
    TRACE_PROC("checkCertificateName");
    const TlsLibrary& tls = tlsLibrary();
    TRACE_LINE();
    if (tls.sslGetPeerCertificate == nullptr)
        raiseSSLError(base::ErrorMessage::sslImportFailed);
    std::unique_ptr<X509, X509Free> certificate(tls.sslGetPeerCertificate(ssl_.get()));
    if (!certificate)
        raiseSSLError(base::ErrorMessage::sslNoCertificate);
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
    if (match != 1)
        raiseSSLError(base::ErrorMessage::sslCertificateCheck);
}

long TlsStream::read(char* destination, std::size_t size) {
    if (!ssl_)
        return connection_.read(destination, size);
    connection_.timeLimit().checkRequest();
    const TlsLibrary& tls = tlsLibrary();
    int result = 0;
    // With a limit the descriptor is non-blocking: a record that has not fully arrived asks for
    // a wait, and the same read is made again.
    do {
        tls.errClearError();
        errno = 0;
        result = tls.sslRead(ssl_.get(), destination, static_cast<int>(size));
    } while (result <= 0 && awaitRetry(result, waitFor::data));
    return result;
}

long TlsStream::write(const char* data, std::size_t size) {
    if (!ssl_)
        return connection_.write(data, size);
    connection_.timeLimit().checkRequest();
    const TlsLibrary& tls = tlsLibrary();
    int count = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    int result = 0;
    do {
        tls.errClearError();
        errno = 0;
        result = tls.sslWrite(ssl_.get(), data, count);
    } while (result <= 0 && awaitRetry(result, waitFor::sending));
    return result;
}

void TlsStream::requireOrderlyEnd(long result, int errorNumber) {
    if (!ssl_) {
        connection_.requireOrderlyEnd(result, errorNumber);
        return;
    }
    TRACE_PROC("requireOrderlyEnd");
    int kind = tlsLibrary().sslGetError(ssl_.get(), static_cast<int>(result));
    if (kind == sslErrorZeroReturn)
        return;
    if (!(kind == sslErrorSyscall && isDisconnection(errorNumber))) {
        // The mapping raises for everything but a disconnection; it reads the error number
        // afresh.
        errno = errorNumber;
        TRACE_LINE();
        socketError(result, errorNumber);
    }
    TRACE_LINE();
    raisePeerGone(errorNumber);
}

void TlsStream::raisePeerGone(int errorNumber) {
    TRACE_PROC("raisePeerGone");
    noShutdown_ = true;
    if (ssl_ && tlsLibrary().errPeekLastError() != 0)
        raiseSSLError();
    base::raiseOSError(errorNumber);
}

void TlsStream::socketError(long result, int errorNumber) {
    if (!ssl_) {
        connection_.socketError(result, errorNumber);
        return;
    }
    TRACE_PROC("socketError");
    if (result > 0)
        return;
    int currentError = errno;
    const TlsLibrary& tls = tlsLibrary();
    TRACE_LINE();
    switch (tls.sslGetError(ssl_.get(), static_cast<int>(result))) {
    case sslErrorSsl:
        noShutdown_ = true;
        raiseSSLError();
    case sslErrorWantRead:
    case sslErrorWantWrite:
    case sslErrorWantConnect:
    case sslErrorWantAccept:
        raiseSSLError(base::ErrorMessage::sslWantRead);
    case sslErrorWantX509Lookup:
        raiseSSLError(base::ErrorMessage::sslWantX509Lookup);
    case sslErrorSyscall: {
        noShutdown_ = true;
        if (isDisconnection(currentError))
            return;
        unsigned long code = tls.errPeekLastError();
        if (code == 0 && result == 0)
            base::raiseOSError(currentError, base::ErrorMessage::osBioEof);
        if (code == 0)
            base::raiseOSError(currentError, base::ErrorMessage::osBioLayer);
        raiseSSLError(base::ErrorMessage::sslIoError, {sslErrorString(code)});
    }
    case sslErrorZeroReturn:
        raiseSSLError(base::ErrorMessage::sslClosedAtHandshake);
    default:
        raiseSSLError(base::ErrorMessage::sslUnknown);
    }
}

bool TlsStream::handshakeFinished() const {
    const TlsLibrary& tls = tlsLibrary();
    if (tls.sslInInit != nullptr)
        return tls.sslInInit(ssl_.get()) == 0;
    if (tls.sslState != nullptr)
        return (tls.sslState(ssl_.get()) & sslStateInInitMask) == 0;
    return true;
}

void TlsStream::release() noexcept {
    ssl_.reset();
    connection_.close();
}

void TlsStream::close() {
    TRACE_PROC("close");
    // Whatever the close notify does, the session is freed and the connection closed.
    struct ReleaseOnExit {
        TlsStream& stream;
        ~ReleaseOnExit() { stream.release(); }
    } releaseOnExit{*this};
    if (ssl_ && !noShutdown_ && handshakeFinished()) {
        TRACE_LINE();
        sendCloseNotify();
    }
}

void TlsStream::sendCloseNotify() {
    TRACE_PROC("sendCloseNotify");
    sigset_t pipeSignal;
    if (sigemptyset(&pipeSignal) != 0 || sigaddset(&pipeSignal, SIGPIPE) != 0)
        base::raiseOSError(errno, base::ErrorMessage::osAddSigpipe);
    // The library writes with plain write(), which raises SIGPIPE on a closed peer.
    sigset_t previous;
    if (int status = pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous); status != 0)
        base::raiseOSError(status, base::ErrorMessage::osBlockSigpipe);
    bool wasBlocked = sigismember(&previous, SIGPIPE) == 1;
    struct UnblockOnExit {
        const sigset_t* signal;
        bool active;
        ~UnblockOnExit() {
            if (active)
                pthread_sigmask(SIG_UNBLOCK, signal, nullptr);
        }
    } unblockOnExit{&pipeSignal, !wasBlocked};

    const TlsLibrary& tls = tlsLibrary();
    int result = 0;
    do {
        tls.errClearError();
        errno = 0;
        TRACE_LINE();
        result = tls.sslShutdown(ssl_.get());
    } while (result < 0 && awaitRetry(result, waitFor::sending));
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
        unblockOnExit.active = false;
        if (int status = pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr); status != 0)
            base::raiseOSError(status, base::ErrorMessage::osUnblockSigpipe);
    }
}

} // namespace scraper::fetch
