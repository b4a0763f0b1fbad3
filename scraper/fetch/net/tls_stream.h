// SPDX-License-Identifier: Apache-2.0
// A TLS client session over a TCP connection, through the library loaded at run time.
#pragma once

#include "scraper/base/export.h"
#include "scraper/fetch/net/stream.h"
#include "scraper/fetch/net/tcp_stream.h"
#include "scraper/fetch/net/tls_library.h"

#include <memory>
#include <string>
#include <string_view>

namespace scraper::fetch {

class TlsContext;

// Owns the TCP connection and the session over it. Until handshake() has made a session, and
// after close(), it reads and writes as the plain connection does. The connection's time limits
// cover the session too: the per-wait limit the whole handshake, each wait for data and each
// wait to send; the whole request's deadline all of them, and every read and write.
class SCRAPER_API TlsStream final : public Stream {
public:
    explicit TlsStream(TcpStream connection) noexcept : connection_(std::move(connection)) {}
    // Frees the session and closes the connection, without a close notify.
    ~TlsStream() override = default;

    // Makes the client session with the shared context: SNI with host unless it is empty or an
    // IP address, the handshake with peer verification, then the check that the certificate
    // names host. One trailing dot of host is dropped for SNI and the check. Raises SslError
    // (or OSError) on any failure, a handshake cut by a reset included, and with a time limit
    // TimeoutError for waitFor::tlsHandshake when the handshake has not finished within it (or the
    // whole request's TimeoutError when that deadline is nearer); close() frees what is left. The
    // context must outlive the stream. A chain that does not verify raises the library's text as
    // sslCertificateVerifyFailed, a certificate that does not name host "SSL Certificate check
    // failed." (sslCertificateCheck).
    void handshake(TlsContext& context, std::string_view host);

    // With a time limit: TimeoutError for waitFor::data, or the whole request's.
    long read(char* destination, std::size_t size) override;
    // With a time limit: TimeoutError for waitFor::sending, or the whole request's.
    long write(const char* data, std::size_t size) override;
    // Maps SSL_get_error to SslError or OSError; a disconnection returns. After a library or
    // system failure the session sends no close notify.
    void socketError(long result, int errorNumber) override;
    // A close notify ends the stream in order. A reset raises the OSError of the reset; an end
    // without close notify raises the library's error, since it may have cut the data anywhere.
    void requireOrderlyEnd(long result, int errorNumber) override;
    // Sends a close notify (with SIGPIPE blocked) unless the session failed or never finished
    // its handshake, then frees the session and closes the connection; both are released even
    // when the close notify fails and raises.
    void close() override;
    bool isOpen() const noexcept override { return connection_.isOpen(); }

    // Whether a session is there: from handshake() until close().
    bool hasSession() const noexcept { return ssl_ != nullptr; }

    // Replaces the limits of the connection under the session (TcpStream::setTimeLimit).
    void setTimeLimit(const TimeLimit& limit) override { connection_.setTimeLimit(limit); }

    bool isTls() const noexcept override { return hasSession(); }

private:
    // After a call on the session that gave result (0 or less): with a time limit and a session
    // that wants to read or write, waits for the descriptor and says true, for the same call to
    // be made again; TimeoutError for what (or the whole request's)
    // once end (by default the limits from now) passes. False otherwise, with errno as the call
    // left it.
    bool awaitRetry(int result, std::string_view what, const WaitEnd* end = nullptr);
    void checkCertificateName(const std::string& host);
    // The peer went away where the stream had to go on: the library's queued error if it has
    // one, else the OSError for errorNumber. The session sends no close notify afterwards.
    [[noreturn]] void raisePeerGone(int errorNumber);
    bool handshakeFinished() const;
    void sendCloseNotify();
    // Frees the session and closes the connection, without a close notify.
    void release() noexcept;

    // Declared so that the session is destroyed before the connection is closed.
    TcpStream connection_;
    std::unique_ptr<Ssl, SslFree> ssl_;
    bool noShutdown_ = false;
};

} // namespace scraper::fetch
