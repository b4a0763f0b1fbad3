// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/net/tls_library.h"

#include "scraper/base/checks.h"
#include "scraper/base/error.h"
#include "scraper/base/frame.h"

#include <dlfcn.h>

#include <atomic>
#include <type_traits>

namespace scraper::fetch {
namespace {

TlsLibrary table;
// Set once the table is bound and the library initialised; read by threads that use the table
// without having loaded it themselves.
std::atomic<bool> loaded = false;

// Handles of the late lookups: each library opened once more by its pattern on first need.
void* lateCrypto = nullptr;
void* lateSsl = nullptr;

void expandPattern(std::string_view pattern, std::vector<std::string>& names) {
    std::size_t open = pattern.find('(');
    if (open == std::string_view::npos) {
        names.emplace_back(pattern);
        return;
    }
    std::vector<std::string_view> alternatives;
    std::size_t start = open + 1;
    std::size_t close = std::string_view::npos;
    int depth = 0;
    for (std::size_t i = open + 1; i < pattern.size() && close == std::string_view::npos; ++i) {
        char c = pattern[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (c == ')') {
            alternatives.push_back(pattern.substr(start, i - start));
            close = i;
        } else if (c == '|' && depth == 0) {
            alternatives.push_back(pattern.substr(start, i - start));
            start = i + 1;
        }
    }
    if (close == std::string_view::npos) {
        names.emplace_back(pattern);
        return;
    }
    std::string_view prefix = pattern.substr(0, open);
    std::string_view suffix = pattern.substr(close + 1);
    for (std::string_view alternative : alternatives) {
        std::string name(prefix);
        name += alternative;
        name += suffix;
        expandPattern(name, names);
    }
}

// The optional lookup: the library of pattern, then the program's own symbols, each with the
// name and then its alternative.
void* lookUpOptional(void*& late, std::string_view pattern, const TlsSymbol& symbol) {
    if (late == nullptr)
        late = loadLibPattern(pattern);
    bool hasAlternative = symbol.alternative[0] != '\0';
    if (late != nullptr) {
        if (void* address = dlsym(late, symbol.name))
            return address;
        if (hasAlternative)
            if (void* address = dlsym(late, symbol.alternative))
                return address;
    }
    void* program = dlopen(nullptr, RTLD_NOW);
    if (program == nullptr)
        return nullptr;
    void* address = dlsym(program, symbol.name);
    if (address == nullptr && hasAlternative)
        address = dlsym(program, symbol.alternative);
    return address;
}

// Opens both libraries and fills every entry of the table, or raises.
void bindTable() {
    void* crypto = openLibrary(cryptoLibraryPattern);
    void* ssl = nullptr;
    table.forEachEntry([&](const TlsSymbol& symbol, auto& slot) {
        // libssl is opened once the libcrypto names it needs first are bound.
        if (ssl == nullptr && symbol.lookup != TlsLookup::cryptoRequired)
            ssl = openLibrary(sslLibraryPattern);
        void* address = nullptr;
        switch (symbol.lookup) {
        case TlsLookup::cryptoRequired:
            address = importSymbol(crypto, symbol.name);
            break;
        case TlsLookup::sslRequired:
            address = importSymbol(ssl, symbol.name);
            break;
        case TlsLookup::sslOptional:
            address = lookUpOptional(lateSsl, sslLibraryPattern, symbol);
            break;
        case TlsLookup::cryptoOptional:
            address = lookUpOptional(lateCrypto, cryptoLibraryPattern, symbol);
            break;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    });
}

} // namespace

std::vector<std::string> libCandidates(std::string_view pattern) {
    std::vector<std::string> names;
    expandPattern(pattern, names);
    return names;
}

void* loadLibPattern(std::string_view pattern) {
    for (const std::string& name : libCandidates(pattern)) {
        if (void* handle = dlopen(name.c_str(), RTLD_NOW))
            return handle;
#ifdef SCRAPER_DEBUG_DLOPEN
        base::writeAll(2, std::string(dlerror()) + "\n");
#endif
    }
    return nullptr;
}

void* openLibrary(std::string_view pattern) {
    TRACE_PROC("openLibrary");
    if (void* handle = loadLibPattern(pattern))
        return handle;
    base::raise(base::ErrorMessage::couldNotLoad, {pattern});
}

void* importSymbol(void* library, const char* name) {
    TRACE_PROC("importSymbol");
    if (void* address = dlsym(library, name))
        return address;
    base::raise(base::ErrorMessage::couldNotImport, {name});
}

void openTlsLibrary() {
    TRACE_PROC("openTlsLibrary");
    // The guard of a function-local static: concurrent callers wait for the first one, and a
    // binding that raises leaves the next call to try again.
    TRACE_LINE();
    [[maybe_unused]] static const bool bound = [] {
        bindTable();
        return true;
    }();
}

void loadTlsLibrary() {
    TRACE_PROC("loadTlsLibrary");
    [[maybe_unused]] static const bool done = [&] {
        TRACE_LINE();
        openTlsLibrary();
        int initialised = 0;
        TRACE_LINE();
        if (table.opensslInitSsl != nullptr) {
            initialised = table.opensslInitSsl(0, nullptr);
        } else {
            requireTlsSymbol(table.sslLibraryInit != nullptr, "SSL_library_init");
            initialised = table.sslLibraryInit();
        }
        if (initialised != 1)
            base::raiseAssertionDefect("SslLibraryInit() == 1", base::ErrorMessage::tlsLibraryInit);
        if (table.sslLoadErrorStrings != nullptr)
            table.sslLoadErrorStrings();
        if (table.errLoadBioStrings != nullptr)
            table.errLoadBioStrings();
        if (table.opensslAddAllAlgorithmsConf != nullptr)
            table.opensslAddAllAlgorithmsConf();
        loaded = true;
        return true;
    }();
}

const TlsLibrary& tlsLibrary() {
    BASE_ASSERT(loaded, "the TLS library is used before loadTlsLibrary()");
    return table;
}

void requireTlsSymbol(bool present, std::string_view name) {
    TRACE_PROC("requireTlsSymbol");
    if (!present)
        base::raise(base::ErrorMessage::couldNotFindSymbol, {name});
}

unsigned long getOpenSSLVersion() {
    return table.opensslVersionNum != nullptr ? table.opensslVersionNum() : 0;
}

// A handle exists only after the table was bound, so the deleters reach it directly.
void SslFree::operator()(Ssl* ssl) const noexcept {
    table.sslFree(ssl);
}

void SslCtxFree::operator()(SslCtx* context) const noexcept {
    // Without the release function the context lives until the process ends.
    if (table.sslCtxFree != nullptr)
        table.sslCtxFree(context);
}

void X509Free::operator()(X509* certificate) const noexcept {
    table.x509Free(certificate);
}

} // namespace scraper::fetch
