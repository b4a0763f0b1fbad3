// SPDX-License-Identifier: Apache-2.0
// OpenSSL, opened at start-up with dlopen and reached only through one table of typed function
// pointers. The tool neither links OpenSSL nor includes its headers: its handle types are opaque
// here, and the pointer types below are our own copies of the C signatures.
#pragma once

#include "scraper/base/export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scraper::fetch {

// Opaque OpenSSL handles, used only through pointers.
struct Ssl;
struct SslCtx;
struct SslMethod;
struct X509;
struct X509StoreCtx;
struct OpensslInitSettings;

// Where a table entry is looked up.
enum class TlsLookup {
    cryptoRequired, // in libcrypto at start-up; a missing name fails the loading
    sslRequired,    // through libssl's handle at start-up; a missing name fails the loading
    sslOptional,    // libssl, then the program's own symbols; may stay absent
    cryptoOptional, // libcrypto, then the program's own symbols; may stay absent
};

// The name of a table entry, its alternative name (empty when none) and where it is looked up.
struct TlsSymbol {
    const char* name;
    const char* alternative;
    TlsLookup lookup;
};

// The loaded library: every OpenSSL function the tool calls. Filled once by loadTlsLibrary();
// optional entries are null when neither name exists.
struct SCRAPER_API TlsLibrary {
    using VerifyCallback = int (*)(int, X509StoreCtx*);

    unsigned long (*errPeekLastError)() = nullptr;
    char* (*errErrorString)(unsigned long code, char* buffer) = nullptr;
    SslCtx* (*sslCtxNew)(const SslMethod* method) = nullptr;
    int (*sslCtxSetCipherList)(SslCtx* context, const char* list) = nullptr;
    long (*sslCtxCtrl)(SslCtx* context, int command, long value, void* pointer) = nullptr;
    void (*sslCtxSetVerify)(SslCtx* context, int mode, VerifyCallback callback) = nullptr;
    int (*sslCtxUseCertificateChainFile)(SslCtx* context, const char* file) = nullptr;
    int (*sslCtxUsePrivateKeyFile)(SslCtx* context, const char* file, int type) = nullptr;
    int (*sslCtxCheckPrivateKey)(const SslCtx* context) = nullptr;
    int (*sslCtxLoadVerifyLocations)(SslCtx* context, const char* file,
                                     const char* directory) = nullptr;
    void (*errClearError)() = nullptr;
    int (*sslShutdown)(Ssl* ssl) = nullptr;
    int (*sslGetError)(const Ssl* ssl, int result) = nullptr;
    void (*sslFree)(Ssl* ssl) = nullptr;
    Ssl* (*sslNew)(SslCtx* context) = nullptr;
    int (*sslSetFd)(Ssl* ssl, int descriptor) = nullptr;
    long (*sslCtrl)(Ssl* ssl, int command, long value, void* pointer) = nullptr;
    int (*sslConnect)(Ssl* ssl) = nullptr;
    int (*x509CheckHost)(X509* certificate, const char* name, std::size_t length,
                         unsigned int flags, char** matched) = nullptr;
    void (*x509Free)(X509* certificate) = nullptr;
    int (*sslWrite)(Ssl* ssl, const void* data, int size) = nullptr;
    int (*sslRead)(Ssl* ssl, void* data, int size) = nullptr;

    int (*sslInInit)(const Ssl* ssl) = nullptr;
    int (*sslState)(const Ssl* ssl) = nullptr;
    int (*opensslInitSsl)(std::uint64_t options, const OpensslInitSettings* settings) = nullptr;
    int (*sslLibraryInit)() = nullptr;
    void (*sslLoadErrorStrings)() = nullptr;
    int (*errLoadBioStrings)() = nullptr;
    void (*opensslAddAllAlgorithmsConf)() = nullptr;
    unsigned long (*opensslVersionNum)() = nullptr;
    const SslMethod* (*tlsMethod)() = nullptr;
    int (*sslCtxSetCiphersuites)(SslCtx* context, const char* suites) = nullptr;
    void (*sslCtxFree)(SslCtx* context) = nullptr;
    X509* (*sslGetPeerCertificate)(const Ssl* ssl) = nullptr;
    int (*x509CheckIpAsc)(X509* certificate, const char* address, unsigned int flags) = nullptr;

    // Calls visit(const TlsSymbol&, slot) for every entry, in the order start-up looks them up.
    template <class Visit> void forEachEntry(Visit&& visit);
};

template <class Visit> void TlsLibrary::forEachEntry(Visit&& visit) {
    using enum TlsLookup;
    visit(TlsSymbol{"ERR_peek_last_error", "", cryptoRequired}, errPeekLastError);
    visit(TlsSymbol{"ERR_error_string", "", cryptoRequired}, errErrorString);
    visit(TlsSymbol{"SSL_CTX_new", "", sslRequired}, sslCtxNew);
    visit(TlsSymbol{"SSL_CTX_set_cipher_list", "", sslRequired}, sslCtxSetCipherList);
    visit(TlsSymbol{"SSL_CTX_ctrl", "", sslRequired}, sslCtxCtrl);
    visit(TlsSymbol{"SSL_CTX_set_verify", "", sslRequired}, sslCtxSetVerify);
    visit(TlsSymbol{"SSL_CTX_use_certificate_chain_file", "", sslRequired},
          sslCtxUseCertificateChainFile);
    visit(TlsSymbol{"SSL_CTX_use_PrivateKey_file", "", sslRequired}, sslCtxUsePrivateKeyFile);
    visit(TlsSymbol{"SSL_CTX_check_private_key", "", sslRequired}, sslCtxCheckPrivateKey);
    visit(TlsSymbol{"SSL_CTX_load_verify_locations", "", sslRequired}, sslCtxLoadVerifyLocations);
    visit(TlsSymbol{"ERR_clear_error", "", cryptoRequired}, errClearError);
    visit(TlsSymbol{"SSL_shutdown", "", sslRequired}, sslShutdown);
    visit(TlsSymbol{"SSL_get_error", "", sslRequired}, sslGetError);
    visit(TlsSymbol{"SSL_free", "", sslRequired}, sslFree);
    visit(TlsSymbol{"SSL_new", "", sslRequired}, sslNew);
    visit(TlsSymbol{"SSL_set_fd", "", sslRequired}, sslSetFd);
    visit(TlsSymbol{"SSL_ctrl", "", sslRequired}, sslCtrl);
    visit(TlsSymbol{"SSL_connect", "", sslRequired}, sslConnect);
    visit(TlsSymbol{"X509_check_host", "", sslRequired}, x509CheckHost);
    visit(TlsSymbol{"X509_free", "", sslRequired}, x509Free);
    visit(TlsSymbol{"SSL_write", "", sslRequired}, sslWrite);
    visit(TlsSymbol{"SSL_read", "", sslRequired}, sslRead);
    visit(TlsSymbol{"SSL_in_init", "", sslOptional}, sslInInit);
    visit(TlsSymbol{"SSL_state", "", sslOptional}, sslState);
    visit(TlsSymbol{"OPENSSL_init_ssl", "", sslOptional}, opensslInitSsl);
    visit(TlsSymbol{"SSL_library_init", "", sslOptional}, sslLibraryInit);
    visit(TlsSymbol{"SSL_load_error_strings", "", sslOptional}, sslLoadErrorStrings);
    visit(TlsSymbol{"ERR_load_BIO_strings", "", cryptoOptional}, errLoadBioStrings);
    visit(TlsSymbol{"OPENSSL_add_all_algorithms_conf", "", cryptoOptional},
          opensslAddAllAlgorithmsConf);
    visit(TlsSymbol{"OpenSSL_version_num", "SSLeay", cryptoOptional}, opensslVersionNum);
    visit(TlsSymbol{"TLS_method", "SSLv23_method", sslOptional}, tlsMethod);
    visit(TlsSymbol{"SSL_CTX_set_ciphersuites", "", sslOptional}, sslCtxSetCiphersuites);
    visit(TlsSymbol{"SSL_CTX_free", "", sslOptional}, sslCtxFree);
    // OpenSSL 3 exports only the "get1" name; the older name is a macro there.
    visit(TlsSymbol{"SSL_get_peer_certificate", "SSL_get1_peer_certificate", sslOptional},
          sslGetPeerCertificate);
    visit(TlsSymbol{"X509_check_ip_asc", "", cryptoOptional}, x509CheckIpAsc);
}

// The name patterns of the two libraries.
inline constexpr std::string_view cryptoLibraryPattern =
    "libcrypto.so(.3|.1.1|.1.0.2|.1.0.1|.1.0.0|.0.9.9|.0.9.8|.48|.47|.46|.45|.44|.43|.41|.39|.38|"
    ".10|)";
inline constexpr std::string_view sslLibraryPattern =
    "libssl.so(.3|.1.1|.1.0.2|.1.0.1|.1.0.0|.0.9.9|.0.9.8|.48|.47|.46|.45|.44|.43|.41|.39|.38|"
    ".10|)";

// Opens libcrypto and libssl and binds every table entry, without initialising the library.
// Raises LibraryError "could not load: " + the pattern + a line break + a one-line hint when no
// file of a pattern opens, and LibraryError "could not import: " + the name when a required name
// is missing; nothing is usable then, and a later call tries again. Never ends the process: the
// caller decides what a missing library means. Safe to call from several threads.
SCRAPER_API void openTlsLibrary();

// openTlsLibrary(), then initialises the library. Runs its work once, before anything else uses
// the table. Raises what openTlsLibrary raises, LibraryError "could not find symbol:
// SSL_library_init" when no initialisation function exists, and AssertionDefect
// "`SslLibraryInit() == 1`" when initialisation does not return 1; a later call tries again.
// Safe to call from several threads: the first call does the work, concurrent calls wait for
// it, later calls do nothing.
SCRAPER_API void loadTlsLibrary();

// The table bound by loadTlsLibrary(). Calling it before loadTlsLibrary() raises
// AssertionDefect.
SCRAPER_API const TlsLibrary& tlsLibrary();

// Raises LibraryError "could not find symbol: " + name unless present, for an optional entry
// that the caller cannot do without.
SCRAPER_API void requireTlsSymbol(bool present, std::string_view name);

// The version number that OpenSSL reports (OpenSSL_version_num or SSLeay), 0 when neither exists.
SCRAPER_API unsigned long getOpenSSLVersion();

// The file names a pattern stands for: the text before the first "(", each "|"-separated
// alternative up to the matching ")" (expanded again the same way), and the text after it.
SCRAPER_API std::vector<std::string> libCandidates(std::string_view pattern);

// Start-up steps, exposed for tests.

// The handle of the first candidate of pattern that dlopen opens with RTLD_NOW, or null.
SCRAPER_API void* loadLibPattern(std::string_view pattern);

// loadLibPattern(pattern), or LibraryError with the "could not load: " message.
SCRAPER_API void* openLibrary(std::string_view pattern);

// The address of name in library, or LibraryError "could not import: " + name.
SCRAPER_API void* importSymbol(void* library, const char* name);

// Deleters that call the loaded library's release functions.
struct SCRAPER_API SslFree {
    void operator()(Ssl* ssl) const noexcept;
};
struct SCRAPER_API SslCtxFree {
    void operator()(SslCtx* context) const noexcept;
};
struct SCRAPER_API X509Free {
    void operator()(X509* certificate) const noexcept;
};

} // namespace scraper::fetch
