// SPDX-License-Identifier: Apache-2.0
// The TLS client context shared by every connection of a run, and the errors of the TLS
// library. newContext() and getDefaultSSL() load the library (loadTlsLibrary) when it is not
// loaded yet; the rest needs loadTlsLibrary() to have run.
#pragma once

#include "scraper/base/error_table.h"
#include "scraper/base/export.h"
#include "scraper/fetch/net/tls_library.h"

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace scraper::fetch {

// Cipher list for TLS 1.2 and below.
inline constexpr std::string_view defaultCipherList =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384";

// TLS 1.3 cipher suites.
inline constexpr std::string_view defaultTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// The CA locations, in the order they are tried. An entry ending in ".pem" or ".crt" is a file,
// any other a directory.
inline constexpr std::string_view systemCaLocations[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/usr/share/ssl/certs/ca-bundle.crt",
    "/etc/pki/tls/certs",
    "/data/data/com.termux/files/usr/etc/tls/cert.pem",
    "/system/etc/security/cacerts",
};

// An OpenSSL client context. Owns its SSL_CTX; connections wrapped with it keep a reference, so
// it must outlive them.
class SCRAPER_API TlsContext {
public:
    explicit TlsContext(std::unique_ptr<SslCtx, SslCtxFree> context) noexcept
        : context_(std::move(context)) {}

    SslCtx* handle() const noexcept { return context_.get(); }

private:
    std::unique_ptr<SslCtx, SslCtxFree> context_;
};

// What newContext sets up. Peer verification is always on.
// Every member has its default, so that designated initializers may name any few of them:
// newContext({.caFile = "ca.pem"}).
struct TlsContextOptions {
    std::string certificateFile{}; // PEM chain to present; empty for none
    std::string keyFile{};         // its private key, PEM; empty for the certificate file
    std::string cipherList{defaultCipherList};
    std::string caDirectory{}; // with caFile: trust these instead of searching the CA locations
    std::string caFile{};
    std::string tls13Suites{defaultTls13Suites};
};

// A new context for any TLS version with peer verification (the chain is checked during the
// handshake) and automatic retry. Trusts caFile/caDirectory when one is given, else the first
// location of systemCaLocations that loads. Loads the TLS library first when it is not loaded
// yet, and raises what loadTlsLibrary raises. Raises LibraryError when the library has no TLS
// method, SslError "Failed to create TLS context" or with the library's text when a setting is
// refused, IOError "No SSL/TLS CA certificates found." when no CA location loads. A given
// caFile or caDirectory that cannot be read raises IOError "Cannot read the CA file <path>: "
// (or "CA folder") and the system's reason; one that the library refuses, SslError "Cannot load
// the CA file <path>: " (or "CA folder") and the library's text.
SCRAPER_API std::unique_ptr<TlsContext> newContext(const TlsContextOptions& options = {});

// The context shared by the whole run, made by newContext() with the defaults on the first call
// and kept until the process ends. Safe to call from several threads: one makes the context
// while any others wait for it, and all get the same one. Raises what newContext raises (such
// as IOError "No SSL/TLS CA certificates found."); then nothing is kept, and a later call tries
// again, raising again if nothing changed.
SCRAPER_API TlsContext& getDefaultSSL();

// Loads CA certificates into context from the first of locations that loads: a file entry that
// names a regular file is loaded as a file; a directory entry that is a directory is loaded as a
// hashed directory when it holds a regular "*.0" file, then file by file in sorted order. True
// when a load succeeded. newContext() passes systemCaLocations; tests pass their own.
SCRAPER_API bool loadCaCertificates(SslCtx* context, std::span<const std::string_view> locations);

// The library's text for an error code (ERR_error_string).
SCRAPER_API std::string sslErrorString(unsigned long code);

// Raises the table's SslError message with its parts.
[[noreturn]] SCRAPER_API void raiseSSLError(base::ErrorMessage message,
                                            std::initializer_list<std::string_view> parts = {});

// Raises SslError with the text of the library's last error: "No error reported." when there
// is none, and a hint to upgrade for the two codes that mean an old library lacks the protocols.
// Its entry is sslCertificateVerifyFailed for libssl's "certificate verify failed", the reason
// a handshake ends with when the peer's chain does not verify, and sslLibraryText for the rest.
[[noreturn]] SCRAPER_API void raiseSSLError();

} // namespace scraper::fetch
