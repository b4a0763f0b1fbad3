// SPDX-License-Identifier: Apache-2.0
// The OpenSSL constants the tool passes to or compares with the functions of the TLS library
// table. They are our own copies, since no source of the tool includes an OpenSSL header; a test
// checks each against the installed headers.
#pragma once

namespace scraper::fetch {

// Values of SSL_get_error.
inline constexpr int sslErrorSsl = 1;
inline constexpr int sslErrorWantRead = 2;
inline constexpr int sslErrorWantWrite = 3;
inline constexpr int sslErrorWantX509Lookup = 4;
inline constexpr int sslErrorSyscall = 5;
inline constexpr int sslErrorZeroReturn = 6;
inline constexpr int sslErrorWantConnect = 7;
inline constexpr int sslErrorWantAccept = 8;

// SSL_ctrl command that sets the SNI name, and the name type of a host name.
inline constexpr int sslCtrlSetTlsextHostname = 55;
inline constexpr long tlsextNametypeHostName = 0;

// X509_check_host flag that refuses wildcards inside a label ("f*.example.com"): only a whole
// leftmost label may be "*".
inline constexpr unsigned int x509CheckFlagNoPartialWildcards = 0x4;

// SSL_state bits that mean the handshake is still running (connecting or accepting).
inline constexpr int sslStateInInitMask = 0x3000;

// SSL_CTX_ctrl commands and values, and SSL_CTX_set_verify's mode.
inline constexpr int sslCtrlMode = 33;
inline constexpr long sslModeAutoRetry = 4;
inline constexpr int sslCtrlSetEcdhAuto = 94;
inline constexpr int sslVerifyPeer = 1;
inline constexpr int sslFiletypePem = 1;

// The fields of an error code: library << 23 | reason from OpenSSL 3 on (version 0x30000000;
// LibreSSL reports 0x20000000), library << 24 | function << 12 | reason before. And the library
// and reason of libssl's "certificate verify failed", the end of a handshake whose peer chain
// does not verify.
inline constexpr unsigned long firstVersionWithWideReasons = 0x30000000;
inline constexpr unsigned long errorLibraryShift = 23;
inline constexpr unsigned long errorReasonMask = 0x7fffff;
inline constexpr unsigned long oldErrorLibraryShift = 24;
inline constexpr unsigned long oldErrorReasonMask = 0xfff;
inline constexpr unsigned long errorLibraryMask = 0xff;
inline constexpr unsigned long errorLibrarySsl = 20;
inline constexpr unsigned long sslReasonCertificateVerifyFailed = 134;

// Whether code, an error code of the library of that version, is "certificate verify failed".
constexpr bool isCertificateVerifyFailure(unsigned long code, unsigned long version) {
    bool wide = version >= firstVersionWithWideReasons;
    unsigned long library =
        (code >> (wide ? errorLibraryShift : oldErrorLibraryShift)) & errorLibraryMask;
    unsigned long reason = code & (wide ? errorReasonMask : oldErrorReasonMask);
    return library == errorLibrarySsl && reason == sslReasonCertificateVerifyFailed;
}

// Error codes of libraries before 1.1.0, packed as library << 24 | function << 12 | reason:
// SSL23_GET_SERVER_HELLO failing with a handshake-failure or a protocol-version alert, which a
// server sends when the library offers none of the protocols it accepts.
inline constexpr unsigned long errorOldProtocolA = 0x14077410;
inline constexpr unsigned long errorOldProtocolB = 0x1407742e;

} // namespace scraper::fetch
