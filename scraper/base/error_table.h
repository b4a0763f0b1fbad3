// SPDX-License-Identifier: Apache-2.0
// The kinds of error and every message the system raises, in one table. Code compares kinds as
// enumerators, never as names; the names are what reports print. The manual's list of messages
// is checked against errorMessages.
#pragma once

#include "scraper/base/export.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace scraper::base {

// Errors (…Error) are failures that a run can meet; defects (…Defect) are failed checks that
// the system relies on never firing. Exception stands for a standard exception from outside the
// system that reached the tool's main flow.
enum class ErrorKind : std::uint8_t {
    // The value of a kind is its row in errorKindNames, so a new kind needs its row at the same
    // place in both lists.
    eofError,
    ioError,
    // The number such an error carries is given out by Error::systemErrorNumber, which returns 0
    // for the other kinds.
    osError,
    valueError,
    protocolError,
    // For this kind the same stored number is a response's status code, read through
    // Error::httpStatus.
    httpRequestError,
    sslError,
    libraryError,
    timeoutError,
    // From here to outOfMemDefect the kinds are failed checks. isDefect goes by the mark in each
    // row, not by this position.
    assertionDefect,
    indexDefect,
    overflowDefect,
    rangeDefect,
    fieldDefect,
    objectConversionDefect,
    callDepthDefect,
    outOfMemDefect,
    // Has to stay the last enumerator: the static_assert on the end of errorKindNames names it,
    // and a kind placed after it could lack a row without failing the build.
    exception,
};

// Whether a kind is a failure that a run can meet or a failed check.
enum class ErrorClass : std::uint8_t { error, defect };

// One row of errorKindNames. Lookups go by index and do not search; kind repeats the index so that
// tablesInOrder can check it.
struct ErrorKindName {
    ErrorKind kind;
    std::string_view name;
    // A defect's row must say so, as a row that leaves this out counts as an error.
    ErrorClass errorClass = ErrorClass::error;
};

// Indexed by ErrorKind.
inline constexpr auto errorKindNames = std::to_array<ErrorKindName>({
    {ErrorKind::eofError, "EOFError"},
    {ErrorKind::ioError, "IOError"},
    {ErrorKind::osError, "OSError"},
    {ErrorKind::valueError, "ValueError"},
    {ErrorKind::protocolError, "ProtocolError"},
    {ErrorKind::httpRequestError, "HttpRequestError"},
    {ErrorKind::sslError, "SslError"},
    {ErrorKind::libraryError, "LibraryError"},
    {ErrorKind::timeoutError, "TimeoutError"},
    {ErrorKind::assertionDefect, "AssertionDefect", ErrorClass::defect},
    {ErrorKind::indexDefect, "IndexDefect", ErrorClass::defect},
    {ErrorKind::overflowDefect, "OverflowDefect", ErrorClass::defect},
    {ErrorKind::rangeDefect, "RangeDefect", ErrorClass::defect},
    {ErrorKind::fieldDefect, "FieldDefect", ErrorClass::defect},
    {ErrorKind::objectConversionDefect, "ObjectConversionDefect", ErrorClass::defect},
    {ErrorKind::callDepthDefect, "CallDepthDefect", ErrorClass::defect},
    {ErrorKind::outOfMemDefect, "OutOfMemDefect", ErrorClass::defect},
    {ErrorKind::exception, "Exception"},
});

// The name a report prints for kind, such as "EOFError".
constexpr std::string_view kindName(ErrorKind kind) {
    // No search: osError has the value 2, so row 2 gives "OSError". The access is unchecked, so
    // kind must be one of the enumerators.
    return errorKindNames[static_cast<std::size_t>(kind)].name;
}

// Whether kind is a failed check rather than an error.
constexpr bool isDefect(ErrorKind kind) {
    // The row of ErrorKind::exception keeps the default class, so a foreign exception is not a
    // defect.
    return errorKindNames[static_cast<std::size_t>(kind)].errorClass == ErrorClass::defect;
}

// Every message the system raises. The text of an entry is the message as the report prints
// it, where each "{}" is a part filled in at the raise, in order (formatMessage).
enum class ErrorMessage : std::uint8_t {
    // Reading and writing the standard streams.
    eofReached,
    // Two parts, the second set between backquotes: "32" and "Broken pipe" give "errno: 32 `Broken
    // pipe`".
    streamErrno,
    // The OS error forms. Entries with additional info follow the system's text (osErrorMessage).
    osSystemText,
    // Taken by raiseOSError for the number 0 without info; osErrorMessage also falls back to its
    // text when it has nothing else to say.
    osUnknown,
    // The first entry with the "Additional info: " prefix, and the one among them with a hole.
    // raiseOSError takes the prefix off and osErrorMessage puts it back behind the system's text.
    osResolver,
    // Raised with the number 0, the message is this text alone, with no system text or line break
    // before it.
    osNoSocketErrorCode,
    osCouldNotSendAll,
    // The four SIGPIPE entries share one kind, so messageId is what tells which step failed.
    osAddSigpipe,
    osBlockSigpipe,
    osSelectSigpipe,
    osUnblockSigpipe,
    // This entry and osBioLayer are of kind osError, unlike sslIoError, so a handler that looks
    // for sslError does not match them.
    osBioEof,
    osBioLayer,
    // Connecting.
    couldNotResolve,
    // OpenSSL and the TLS context.
    couldNotLoad,
    couldNotImport,
    couldNotFindSymbol,
    noTlsMethod,
    // Has holes for file, line and column but spells out its condition, so the condition passed as
    // the fourth part is left out. The space at the end is what assertionFailed would give with an
    // empty message.
    tlsLibraryInit,
    tlsContextFailed,
    noCaCertificates,
    // Kind ioError, while unloadableCaLocation, with the same three holes, is an sslError: failing
    // to read a location and failing to load it are told apart by kind as well.
    unreadableCaLocation,
    unloadableCaLocation,
    // The text is one hole, so the message is just what the caller passes; without a part it is
    // empty and what() shows the kind alone.
    sslLibraryText,
    sslNoErrorReported,
    sslUpgradeLibrary,
    sslImportFailed,
    sslNoCertificate,
    sslCertificateCheck,
    // Its text is a single hole like that of sslLibraryText and the kind is the same, so messageId
    // is the reliable way to tell the two apart.
    sslCertificateVerifyFailed,
    sslWantRead,
    sslWantX509Lookup,
    sslIoError,
    sslClosedAtHandshake,
    sslUnknown,
    // The URL.
    noUriScheme,
    invalidInteger,
    // Has no hole, unlike invalidInteger, so a part passed for it would not show in the message.
    integerOutOfRange,
    portOutOfRange,
    invalidPort,
    // The text already holds the "0x", so the part is the digits alone: "0A" gives "0x0A".
    hostNameByte,
    invalidHostName,
    idnWithoutLibrary,
    // An assertionDefect among valueError entries, so code that catches bad URLs by valueError
    // does not match it. Its four holes take file, line, column and condition.
    urlWithLineBreak,
    // The response.
    httpStatus,
    invalidHttpVersion,
    unsupportedHttpVersion,
    invalidHeaders,
    tooManyHeaders,
    closedBeforeResponse,
    disconnectedBeforeBody,
    // The expected length comes first: parts "100" and "42" give "Wanted 100 got: 42".
    bodyLengthMismatch,
    chunkedCut,
    invalidChunkSize,
    noLocation,
    conflictingContentLength,
    unsupportedTransferCoding,
    // Opens with the same words as unsupportedTransferCoding, then adds in brackets what could not
    // be opened and why, so it needs three parts instead of one.
    transferCodingWithoutZlib,
    // The codings of a body.
    unsupportedContentCoding,
    contentCodingWithoutZlib,
    // Cut and corrupt bodies have separate entries for gzip and deflate, but all four are
    // protocolError; only messageId tells them apart.
    truncatedGzipBody,
    truncatedDeflateBody,
    corruptGzipBody,
    corruptDeflateBody,
    decodedBodyTooLarge,
    // A time limit, which the tool never sets.
    timedOut,
    // The checks that are always on.
    indexNotIn,
    // For an empty container the upper bound in indexNotIn would read -1, so size 0 has a text of
    // its own. With size 5, index 5 gives "index 5 not in 0 .. 4".
    indexInEmpty,
    overflow,
    // The parts are the value, then the lowest and the highest allowed: "7", "0" and "5" give "7
    // notin 0 .. 5".
    valueOutOfRange,
    fieldNotAccessible,
    // Like the other assertion entries up to the condition, with a fifth hole for the check's own
    // message.
    assertionFailed,
    callDepthLimit,
    outOfMemory,
    // A standard exception from outside the system: its own text.
    foreignException,
};

// One row of errorMessages. A raise names just the message; Error takes the kind from here, so
// changing a row's kind changes which handlers match it.
struct ErrorMessageEntry {
    ErrorMessage message;
    ErrorKind kind;
    // Holes are filled by position, so moving one within a text changes which of the callers'
    // parts lands in it.
    std::string_view text;
};

// Indexed by ErrorMessage.
inline constexpr auto errorMessages = std::to_array<ErrorMessageEntry>({
    {ErrorMessage::eofReached, ErrorKind::eofError, "EOF reached"},
    {ErrorMessage::streamErrno, ErrorKind::ioError, "errno: {} `{}`"},
    {ErrorMessage::osSystemText, ErrorKind::osError, "{}"},
    {ErrorMessage::osUnknown, ErrorKind::osError, "unknown OS error"},
    {ErrorMessage::osResolver, ErrorKind::osError, "Additional info: {}"},
    {ErrorMessage::osNoSocketErrorCode, ErrorKind::osError,
     "Additional info: No valid socket error code available"},
    {ErrorMessage::osCouldNotSendAll, ErrorKind::osError,
     "Additional info: Could not send all data."},
    {ErrorMessage::osAddSigpipe, ErrorKind::osError,
     "Additional info: Couldn't add SIGPIPE to Sigset"},
    {ErrorMessage::osBlockSigpipe, ErrorKind::osError, "Additional info: Couldn't block SIGPIPE"},
    {ErrorMessage::osSelectSigpipe, ErrorKind::osError, "Additional info: Couldn't select SIGPIPE"},
    {ErrorMessage::osUnblockSigpipe, ErrorKind::osError,
     "Additional info: Couldn't unblock SIGPIPE"},
    {ErrorMessage::osBioEof, ErrorKind::osError,
     "Additional info: IO error has occurred because an EOF was observed that violates the "
     "protocol"},
    {ErrorMessage::osBioLayer, ErrorKind::osError,
     "Additional info: IO error has occurred in the BIO layer"},
    {ErrorMessage::couldNotResolve, ErrorKind::ioError, "Couldn't resolve address: {}"},
    {ErrorMessage::couldNotLoad, ErrorKind::libraryError,
     "could not load: {}\n(install the OpenSSL libraries, libssl3 on Debian; a build configured "
     "with -DSCRAPER_DEBUG_DLOPEN=ON shows why each file failed)"},
    {ErrorMessage::couldNotImport, ErrorKind::libraryError, "could not import: {}"},
    {ErrorMessage::couldNotFindSymbol, ErrorKind::libraryError, "could not find symbol: {}"},
    {ErrorMessage::noTlsMethod, ErrorKind::libraryError,
     "Could not load TLS_method nor SSLv23_method"},
    {ErrorMessage::tlsLibraryInit, ErrorKind::assertionDefect,
     "{}({}, {}) `SslLibraryInit() == 1` "},
    {ErrorMessage::tlsContextFailed, ErrorKind::sslError, "Failed to create TLS context"},
    {ErrorMessage::noCaCertificates, ErrorKind::ioError, "No SSL/TLS CA certificates found."},
    {ErrorMessage::unreadableCaLocation, ErrorKind::ioError, "Cannot read the {} {}: {}"},
    {ErrorMessage::unloadableCaLocation, ErrorKind::sslError, "Cannot load the {} {}: {}"},
    {ErrorMessage::sslLibraryText, ErrorKind::sslError, "{}"},
    {ErrorMessage::sslNoErrorReported, ErrorKind::sslError, "No error reported."},
    {ErrorMessage::sslUpgradeLibrary, ErrorKind::sslError,
     "Please upgrade your OpenSSL library, it does not support the necessary protocols. OpenSSL "
     "error is: {}"},
    {ErrorMessage::sslImportFailed, ErrorKind::sslError, "SSL import failed"},
    {ErrorMessage::sslNoCertificate, ErrorKind::sslError, "No SSL certificate found."},
    {ErrorMessage::sslCertificateCheck, ErrorKind::sslError, "SSL Certificate check failed."},
    // The library's text, for a peer certificate whose chain did not verify.
    {ErrorMessage::sslCertificateVerifyFailed, ErrorKind::sslError, "{}"},
    {ErrorMessage::sslWantRead, ErrorKind::sslError, "Not enough data on socket."},
    {ErrorMessage::sslWantX509Lookup, ErrorKind::sslError,
     "Function for x509 lookup has been called."},
    {ErrorMessage::sslIoError, ErrorKind::sslError, "IO error has occurred : {}"},
    {ErrorMessage::sslClosedAtHandshake, ErrorKind::sslError,
     "TLS/SSL connection failed to initiate, socket closed prematurely."},
    {ErrorMessage::sslUnknown, ErrorKind::sslError, "Unknown Error"},
    {ErrorMessage::noUriScheme, ErrorKind::valueError, "No uri scheme supplied."},
    {ErrorMessage::invalidInteger, ErrorKind::valueError, "invalid integer: {}"},
    {ErrorMessage::integerOutOfRange, ErrorKind::valueError,
     "Parsed integer outside of valid range"},
    {ErrorMessage::portOutOfRange, ErrorKind::valueError, "port out of range: {}"},
    {ErrorMessage::invalidPort, ErrorKind::valueError, "invalid port: {}"},
    {ErrorMessage::hostNameByte, ErrorKind::valueError, "invalid byte in host name: 0x{}"},
    {ErrorMessage::invalidHostName, ErrorKind::valueError, "invalid host name: {}"},
    {ErrorMessage::idnWithoutLibrary, ErrorKind::valueError,
     "international host names need {}: {}"},
    {ErrorMessage::urlWithLineBreak, ErrorKind::assertionDefect,
     "{}({}, {}) `{}` url shouldn't contain any newline characters"},
    {ErrorMessage::httpStatus, ErrorKind::httpRequestError, "{}"},
    {ErrorMessage::invalidHttpVersion, ErrorKind::protocolError, "invalid http version, `{}`"},
    {ErrorMessage::unsupportedHttpVersion, ErrorKind::protocolError, "unsupported http version"},
    {ErrorMessage::invalidHeaders, ErrorKind::protocolError, "invalid headers"},
    {ErrorMessage::tooManyHeaders, ErrorKind::protocolError, "too many headers"},
    {ErrorMessage::closedBeforeResponse, ErrorKind::protocolError,
     "Connection was closed before full request has been made"},
    {ErrorMessage::disconnectedBeforeBody, ErrorKind::protocolError,
     "Got disconnected while trying to read body."},
    {ErrorMessage::bodyLengthMismatch, ErrorKind::protocolError,
     "Received length doesn't match expected length. Wanted {} got: {}"},
    {ErrorMessage::chunkedCut, ErrorKind::protocolError,
     "Server terminated connection prematurely"},
    {ErrorMessage::invalidChunkSize, ErrorKind::protocolError, "Invalid chunk size: {}"},
    {ErrorMessage::noLocation, ErrorKind::protocolError, "location header expected"},
    {ErrorMessage::conflictingContentLength, ErrorKind::protocolError,
     "conflicting Content-Length values"},
    {ErrorMessage::unsupportedTransferCoding, ErrorKind::protocolError,
     "unsupported transfer coding: {}"},
    {ErrorMessage::transferCodingWithoutZlib, ErrorKind::protocolError,
     "unsupported transfer coding: {} ({} could not be opened: {})"},
    {ErrorMessage::unsupportedContentCoding, ErrorKind::protocolError,
     "unsupported content coding: {}"},
    {ErrorMessage::contentCodingWithoutZlib, ErrorKind::protocolError,
     "unsupported content coding: {} ({} could not be opened: {})"},
    {ErrorMessage::truncatedGzipBody, ErrorKind::protocolError, "truncated gzip body"},
    {ErrorMessage::truncatedDeflateBody, ErrorKind::protocolError, "truncated deflate body"},
    {ErrorMessage::corruptGzipBody, ErrorKind::protocolError, "corrupt gzip body"},
    {ErrorMessage::corruptDeflateBody, ErrorKind::protocolError, "corrupt deflate body"},
    {ErrorMessage::decodedBodyTooLarge, ErrorKind::protocolError, "decoded body too large"},
    {ErrorMessage::timedOut, ErrorKind::timeoutError, "timed out after {} ms {}"},
    {ErrorMessage::indexNotIn, ErrorKind::indexDefect, "index {} not in 0 .. {}"},
    {ErrorMessage::indexInEmpty, ErrorKind::indexDefect,
     "index out of bounds, the container is empty"},
    {ErrorMessage::overflow, ErrorKind::overflowDefect, "over- or underflow"},
    {ErrorMessage::valueOutOfRange, ErrorKind::rangeDefect,
     "value out of range: {} notin {} .. {}"},
    {ErrorMessage::fieldNotAccessible, ErrorKind::fieldDefect,
     "field '{}' is not accessible for type '{}' using '{} = {}'"},
    {ErrorMessage::assertionFailed, ErrorKind::assertionDefect, "{}({}, {}) `{}` {}"},
    {ErrorMessage::callDepthLimit, ErrorKind::callDepthDefect,
     "call depth limit reached ({} function calls)"},
    {ErrorMessage::outOfMemory, ErrorKind::outOfMemDefect, "out of memory"},
    {ErrorMessage::foreignException, ErrorKind::exception, "{}"},
});

// The reference is to a constant table that lives as long as the program, so callers may keep
// views of the entry's text. As in kindName, the value is the index and is not checked.
constexpr const ErrorMessageEntry& entryOf(ErrorMessage message) {
    return errorMessages[static_cast<std::size_t>(message)];
}

namespace detail {

// Compares each row's enumerator with its index, so a missing, doubled or swapped row is found.
// Without the ioError row, index 1 would hold osError, whose value is 2, and the result would be
// false.
constexpr bool tablesInOrder() {
    for (std::size_t i = 0; i < errorKindNames.size(); ++i)
        if (static_cast<std::size_t>(errorKindNames[i].kind) != i)
            return false;
    for (std::size_t i = 0; i < errorMessages.size(); ++i)
        if (static_cast<std::size_t>(errorMessages[i].message) != i)
            return false;
    return true;
}

} // namespace detail

// Evaluated by the compiler, so a misplaced row stops the build instead of giving an error the
// wrong name or text.
static_assert(detail::tablesInOrder(), "each table lists its enumerators in declaration order");
// tablesInOrder looks only at rows that exist and would accept a table that ends too early;
// checking the last row closes that gap.
static_assert(errorKindNames.back().kind == ErrorKind::exception);
// The same for the messages, so foreignException must stay last in the enum and new messages go
// before it.
static_assert(errorMessages.back().message == ErrorMessage::foreignException);

} // namespace scraper::base
