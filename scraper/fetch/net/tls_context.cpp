// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/net/tls_context.h"

#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "scraper/fetch/net/tls_constants.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace scraper::fetch {
namespace {

// Versions that decide which calls the library needs.
constexpr unsigned long lastVersionWithoutTls13 = 0x10100fff;
constexpr unsigned long lastVersionWithoutAutoEcdh = 0x100fffff;
constexpr unsigned long libreSslVersion = 0x20000000;

bool hasKind(const std::string& path, mode_t kind) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == kind;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The regular files that pattern matches, sorted.
std::vector<std::string> regularFiles(const std::string& pattern) {
    std::vector<std::string> files;
    glob_t matches{};
    if (::glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
        for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
            std::string path = matches.gl_pathv[i];
            if (hasKind(path, S_IFREG))
                files.push_back(std::move(path));
        }
    }
    ::globfree(&matches);
    return files;
}

// Raises IOError naming path, as what, unless it can be opened for reading as a file (or, with
// folder, as a folder).
void requireReadable(const std::string& path, const char* what, bool folder) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    int error = errno;
    if (descriptor >= 0 && !folder && !hasKind(path, S_IFREG)) {
        ::close(descriptor);
        descriptor = -1;
        error = EISDIR;
    }
    if (descriptor < 0)
        base::raise(base::ErrorMessage::unreadableCaLocation, {what, path, std::strerror(error)});
    ::close(descriptor);
}

} // namespace

std::string sslErrorString(unsigned long code) {
    // The library needs at least 256 bytes.
    char text[256] = {};
    tlsLibrary().errErrorString(code, text);
    return text;
}

void raiseSSLError(base::ErrorMessage message, std::initializer_list<std::string_view> parts) {
    TRACE_PROC("raiseSSLError");
    base::raise(message, parts);
}

void raiseSSLError() {
    TRACE_PROC("raiseSSLError");
    unsigned long code = tlsLibrary().errPeekLastError();
    if (code == 0)
        base::raise(base::ErrorMessage::sslNoErrorReported);
    std::string text = sslErrorString(code);
    if (code == errorOldProtocolA || code == errorOldProtocolB)
        base::raise(base::ErrorMessage::sslUpgradeLibrary, {text});
    base::raise(isCertificateVerifyFailure(code, getOpenSSLVersion())
                    ? base::ErrorMessage::sslCertificateVerifyFailed
                    : base::ErrorMessage::sslLibraryText,
                {text});
}

bool loadCaCertificates(SslCtx* context, std::span<const std::string_view> locations) {
    TRACE_PROC("loadCaCertificates");
    const TlsLibrary& tls = tlsLibrary();
    auto loadFile = [&](const std::string& file) {
        return tls.sslCtxLoadVerifyLocations(context, file.c_str(), nullptr) == 1;
    };
    for (std::string_view location : locations) {
        std::string path(location);
        if (endsWith(path, ".pem") || endsWith(path, ".crt")) {
            TRACE_LINE();
            if (hasKind(path, S_IFREG) && loadFile(path))
                return true;
            continue;
        }
        if (!hasKind(path, S_IFDIR))
            continue;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        // A hashed directory is handed over whole; the library reads from it as it needs.
        TRACE_LINE();
        if (!regularFiles(path + "/*.0").empty() &&
            tls.sslCtxLoadVerifyLocations(context, nullptr, path.c_str()) == 1)
            return true;
        for (const std::string& file : regularFiles(path + "/*"))
            if (loadFile(file))
                return true;
    }
    return false;
}

std::unique_ptr<TlsContext> newContext(const TlsContextOptions& options) {
    TRACE_PROC("newContext");
    TRACE_LINE();
    loadTlsLibrary();
    const TlsLibrary& tls = tlsLibrary();
    if (tls.tlsMethod == nullptr)
        base::raise(base::ErrorMessage::noTlsMethod);
    const SslMethod* method = tls.tlsMethod();
    if (method == nullptr)
        raiseSSLError(base::ErrorMessage::tlsContextFailed);
    TRACE_LINE();
    std::unique_ptr<SslCtx, SslCtxFree> context(tls.sslCtxNew(method));
    if (!context)
        raiseSSLError(base::ErrorMessage::tlsContextFailed);
    SslCtx* handle = context.get();
    if (tls.sslCtxSetCipherList(handle, options.cipherList.c_str()) != 1)
        raiseSSLError();
    unsigned long version = getOpenSSLVersion();
    if (version > lastVersionWithoutTls13 && version != libreSslVersion) {
        requireTlsSymbol(tls.sslCtxSetCiphersuites != nullptr, "SSL_CTX_set_ciphersuites");
        if (tls.sslCtxSetCiphersuites(handle, options.tls13Suites.c_str()) != 1)
            raiseSSLError();
    }
    version = getOpenSSLVersion();
    if (version <= lastVersionWithoutAutoEcdh || version == libreSslVersion) {
        if (tls.sslCtxCtrl(handle, sslCtrlSetEcdhAuto, 1, nullptr) != 1)
            raiseSSLError();
    }
    tls.sslCtxSetVerify(handle, sslVerifyPeer, nullptr);
    tls.sslCtxCtrl(handle, sslCtrlMode, sslModeAutoRetry, nullptr);

    if (!options.certificateFile.empty()) {
        const std::string& keyFile =
            options.keyFile.empty() ? options.certificateFile : options.keyFile;
        if (tls.sslCtxUseCertificateChainFile(handle, options.certificateFile.c_str()) != 1 ||
            tls.sslCtxUsePrivateKeyFile(handle, keyFile.c_str(), sslFiletypePem) != 1 ||
            tls.sslCtxCheckPrivateKey(handle) != 1)
            raiseSSLError();
    }

    TRACE_LINE();
    if (!options.caFile.empty() || !options.caDirectory.empty()) {
        // The library reports a file it cannot open as a bare system error, without its name;
        // and it accepts any folder, reading it only when a chain is verified.
        if (!options.caFile.empty())
            requireReadable(options.caFile, "CA file", false);
        if (!options.caDirectory.empty())
            requireReadable(options.caDirectory, "CA folder", true);
        const char* file = options.caFile.empty() ? nullptr : options.caFile.c_str();
        const char* directory = options.caDirectory.empty() ? nullptr : options.caDirectory.c_str();
        if (tls.sslCtxLoadVerifyLocations(handle, file, directory) != 1) {
            const auto& [what, path] = options.caFile.empty()
                                           ? std::pair{"CA folder", &options.caDirectory}
                                           : std::pair{"CA file", &options.caFile};
            unsigned long code = tls.errPeekLastError();
            std::string reason = code == 0 ? "No error reported." : sslErrorString(code);
            raiseSSLError(base::ErrorMessage::unloadableCaLocation, {what, *path, reason});
        }
    } else if (!loadCaCertificates(handle, systemCaLocations)) {
        base::raise(base::ErrorMessage::noCaCertificates);
    }
    return std::make_unique<TlsContext>(std::move(context));
}

TlsContext& getDefaultSSL() {
    TRACE_PROC("getDefaultSSL");
    // The guard of a function-local static: concurrent first callers wait for the one that makes
    // it, and a making that raises leaves the next call to try again. Leaked on purpose: the
    // context lives until the process ends, and freeing it from a static destructor could run
    // after the library's own exit-time cleanup.
    TRACE_LINE();
    static TlsContext* const defaultSslContext = newContext().release();
    return *defaultSslContext;
}

} // namespace scraper::fetch
