// SPDX-License-Identifier: Apache-2.0
// The TLS library table and the constants are our own copies of OpenSSL's declarations. This
// file compares them with the installed OpenSSL headers: every mismatch is a static_assert that
// stops the build, and the one run-time test makes sure no table entry escapes the comparison.
#include "scraper/fetch/net/tls_constants.h"
#include "scraper/fetch/net/tls_library.h"

// Deprecated functions (ERR_load_BIO_strings) are declared all the same, without the warning.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/cryptoerr_legacy.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/sslerr.h>
#include <openssl/tls1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <set>
#include <string_view>
#include <type_traits>

#if !defined(OPENSSL_VERSION_MAJOR) || OPENSSL_VERSION_MAJOR < 3
#error "these checks are written against the OpenSSL 3 headers"
#endif

namespace scraper::fetch {
namespace {

// OpenSSL's type for one of ours. Our opaque handles map to OpenSSL's structs, and the mapping
// goes through const, pointers and function types part by part, everything else unchanged. A
// table entry is right when its mapped type is exactly the type of a pointer to the function.
template <class T> struct Real { using type = T; };
template <class T> using RealT = typename Real<T>::type;

template <> struct Real<Ssl> { using type = SSL; };
template <> struct Real<SslCtx> { using type = SSL_CTX; };
template <> struct Real<SslMethod> { using type = SSL_METHOD; };
template <> struct Real<fetch::X509> { using type = ::X509; };
template <> struct Real<X509StoreCtx> { using type = X509_STORE_CTX; };
template <> struct Real<OpensslInitSettings> { using type = OPENSSL_INIT_SETTINGS; };
template <class T> struct Real<const T> { using type = const RealT<T>; };
template <class T> struct Real<T*> { using type = RealT<T>*; };
template <class R, class... A> struct Real<R(A...)> { using type = RealT<R>(RealT<A>...); };

// The mapping on a signature that mixes a handle with a type it leaves alone, and on a callback.
static_assert(std::is_same_v<RealT<int (*)(const Ssl*, void*)>, int (*)(const SSL*, void*)>);
static_assert(std::is_same_v<RealT<TlsLibrary::VerifyCallback>, SSL_verify_cb>);

// A checked entry: the function's name and where the entry's slot is in a table. The macro
// asserts the slot's type against the function's declaration.
struct CheckedEntry {
    CheckedEntry(std::string_view name, void* (*slotIn)(TlsLibrary&))
        : name(name), slotIn(slotIn) {}
    std::string_view name;
    void* (*slotIn)(TlsLibrary&);
};

// The slot of member in a table, once its type is asserted equal to function's.
#define CHECKED_SLOT(member, function)                                                             \
    [](TlsLibrary& table) -> void* {                                                               \
        static_assert(std::is_same_v<RealT<decltype(table.member)>, decltype(&::function)>,        \
                      "the type of " #member " differs from " #function);                          \
        return &table.member;                                                                      \
    }
#define CHECKED(member, function) CheckedEntry(#function, CHECKED_SLOT(member, function))

const CheckedEntry checkedEntries[] = {
    CHECKED(errPeekLastError, ERR_peek_last_error),
    CHECKED(errErrorString, ERR_error_string),
    CHECKED(sslCtxNew, SSL_CTX_new),
    CHECKED(sslCtxSetCipherList, SSL_CTX_set_cipher_list),
    CHECKED(sslCtxCtrl, SSL_CTX_ctrl),
    CHECKED(sslCtxSetVerify, SSL_CTX_set_verify),
    CHECKED(sslCtxUseCertificateChainFile, SSL_CTX_use_certificate_chain_file),
    CHECKED(sslCtxUsePrivateKeyFile, SSL_CTX_use_PrivateKey_file),
    CHECKED(sslCtxCheckPrivateKey, SSL_CTX_check_private_key),
    CHECKED(sslCtxLoadVerifyLocations, SSL_CTX_load_verify_locations),
    CHECKED(errClearError, ERR_clear_error),
    CHECKED(sslShutdown, SSL_shutdown),
    CHECKED(sslGetError, SSL_get_error),
    CHECKED(sslFree, SSL_free),
    CHECKED(sslNew, SSL_new),
    CHECKED(sslSetFd, SSL_set_fd),
    CHECKED(sslCtrl, SSL_ctrl),
    CHECKED(sslConnect, SSL_connect),
    CHECKED(x509CheckHost, X509_check_host),
    CHECKED(x509Free, X509_free),
    CHECKED(sslWrite, SSL_write),
    CHECKED(sslRead, SSL_read),
    CHECKED(sslInInit, SSL_in_init),
    CHECKED(opensslInitSsl, OPENSSL_init_ssl),
    CHECKED(errLoadBioStrings, ERR_load_BIO_strings),
    CHECKED(opensslVersionNum, OpenSSL_version_num),
    CHECKED(tlsMethod, TLS_method),
    CHECKED(sslCtxSetCiphersuites, SSL_CTX_set_ciphersuites),
    CHECKED(sslCtxFree, SSL_CTX_free),
    CHECKED(sslGetPeerCertificate, SSL_get1_peer_certificate),
    CHECKED(x509CheckIpAsc, X509_check_ip_asc),
// The names below are macros in OpenSSL 3, or were functions in older versions only; each is
// checked where the headers declare it as a function.
#ifndef SSL_library_init
    CHECKED(sslLibraryInit, SSL_library_init),
#endif
#ifndef SSL_load_error_strings
    CHECKED(sslLoadErrorStrings, SSL_load_error_strings),
#endif
#ifndef OPENSSL_add_all_algorithms_conf
    CHECKED(opensslAddAllAlgorithmsConf, OPENSSL_add_all_algorithms_conf),
#endif
#ifndef SSLeay
    CHECKED(opensslVersionNum, SSLeay),
#endif
#ifndef SSLv23_method
    CHECKED(tlsMethod, SSLv23_method),
#endif
#ifndef SSL_get_peer_certificate
    CHECKED(sslGetPeerCertificate, SSL_get_peer_certificate),
#endif
};

// Table names whose type these headers cannot confirm: macros here, and SSL_state, which no
// header declares since 1.1.0.
std::set<std::string_view> uncheckedNames() {
    std::set<std::string_view> names = {"SSL_state"};
#ifdef SSL_library_init
    names.insert("SSL_library_init");
#endif
#ifdef SSL_load_error_strings
    names.insert("SSL_load_error_strings");
#endif
#ifdef OPENSSL_add_all_algorithms_conf
    names.insert("OPENSSL_add_all_algorithms_conf");
#endif
#ifdef SSLeay
    names.insert("SSLeay");
#endif
#ifdef SSLv23_method
    names.insert("SSLv23_method");
#endif
#ifdef SSL_get_peer_certificate
    names.insert("SSL_get_peer_certificate");
#endif
    return names;
}

// Every name the table looks up, main or alternative, was checked against the slot it fills, or
// is one the headers cannot confirm; and no checked or unchecked name is stale.
TEST(TlsLibraryHeaders, EveryNameIsCheckedAgainstItsOwnSlot) {
    TlsLibrary table;
    std::map<std::string_view, void*> checkedSlots;
    for (const CheckedEntry& entry : checkedEntries)
        checkedSlots.emplace(entry.name, entry.slotIn(table));
    const std::set<std::string_view> unchecked = uncheckedNames();
    std::set<std::string_view> looked;
    table.forEachEntry([&](const TlsSymbol& symbol, auto& slot) {
        for (std::string_view name : {symbol.name, symbol.alternative}) {
            if (name.empty())
                continue;
            looked.insert(name);
            auto found = checkedSlots.find(name);
            if (found != checkedSlots.end())
                EXPECT_EQ(found->second, static_cast<void*>(&slot)) << name;
            else
                EXPECT_TRUE(unchecked.contains(name)) << name << " is not checked";
        }
    });
    for (const auto& [name, slot] : checkedSlots)
        EXPECT_TRUE(looked.contains(name)) << name << " is checked but not in the table";
    for (std::string_view name : unchecked)
        EXPECT_TRUE(looked.contains(name)) << name << " is listed but not in the table";
}

// ---- Constants ----

static_assert(sslErrorSsl == SSL_ERROR_SSL);
static_assert(sslErrorWantRead == SSL_ERROR_WANT_READ);
static_assert(sslErrorWantWrite == SSL_ERROR_WANT_WRITE);
static_assert(sslErrorWantX509Lookup == SSL_ERROR_WANT_X509_LOOKUP);
static_assert(sslErrorSyscall == SSL_ERROR_SYSCALL);
static_assert(sslErrorZeroReturn == SSL_ERROR_ZERO_RETURN);
static_assert(sslErrorWantConnect == SSL_ERROR_WANT_CONNECT);
static_assert(sslErrorWantAccept == SSL_ERROR_WANT_ACCEPT);

static_assert(sslCtrlSetTlsextHostname == SSL_CTRL_SET_TLSEXT_HOSTNAME);
static_assert(tlsextNametypeHostName == TLSEXT_NAMETYPE_host_name);
static_assert(x509CheckFlagNoPartialWildcards == X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);

// Before 1.1.0 the mask had a name of its own; its two bits are still declared.
#ifdef SSL_ST_INIT
static_assert(sslStateInInitMask == SSL_ST_INIT);
#endif
static_assert(sslStateInInitMask == (SSL_ST_CONNECT | SSL_ST_ACCEPT));

static_assert(sslCtrlMode == SSL_CTRL_MODE);
static_assert(sslModeAutoRetry == SSL_MODE_AUTO_RETRY);
// A command of 1.0.2 only: the later libraries choose the curves themselves.
#ifdef SSL_CTRL_SET_ECDH_AUTO
static_assert(sslCtrlSetEcdhAuto == SSL_CTRL_SET_ECDH_AUTO);
#endif
static_assert(sslVerifyPeer == SSL_VERIFY_PEER);
static_assert(sslFiletypePem == SSL_FILETYPE_PEM);

// The codes of the old packing: the library and the reason fields still have their names; the
// function field (0x077) does not, since OpenSSL 3 dropped function codes.
constexpr unsigned long oldLibrary(unsigned long code) {
    return code >> 24;
}
constexpr unsigned long oldReason(unsigned long code) {
    return code & 0xfff;
}
static_assert(oldLibrary(errorOldProtocolA) == ERR_LIB_SSL);
static_assert(oldReason(errorOldProtocolA) == SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE);
static_assert(oldLibrary(errorOldProtocolB) == ERR_LIB_SSL);
static_assert(oldReason(errorOldProtocolB) == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION);
static_assert(oldErrorLibraryShift == 24 && oldErrorReasonMask == 0xfff);

// The fields of OpenSSL 3's codes, and the reason that tells a chain that does not verify.
static_assert(errorLibraryShift == ERR_LIB_OFFSET);
static_assert(errorReasonMask == ERR_REASON_MASK);
static_assert(errorLibraryMask == ERR_LIB_MASK);
static_assert(errorLibrarySsl == ERR_LIB_SSL);
static_assert(sslReasonCertificateVerifyFailed == SSL_R_CERTIFICATE_VERIFY_FAILED);
static_assert(isCertificateVerifyFailure(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED),
                                         firstVersionWithWideReasons));
static_assert(!isCertificateVerifyFailure(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER),
                                          OPENSSL_VERSION_NUMBER));
static_assert(!isCertificateVerifyFailure(ERR_PACK(ERR_LIB_X509, 0,
                                                   SSL_R_CERTIFICATE_VERIFY_FAILED),
                                          OPENSSL_VERSION_NUMBER));
// 1.1.1's code for the same failure (from tls_process_server_certificate, function 0x16f), and
// the same bits read as a code of OpenSSL 3.
static_assert(isCertificateVerifyFailure(0x1416f086, 0x1010117f));
static_assert(!isCertificateVerifyFailure(0x1416f086, OPENSSL_VERSION_NUMBER));

} // namespace
} // namespace scraper::fetch
