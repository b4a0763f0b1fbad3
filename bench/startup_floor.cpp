// SPDX-License-Identifier: Apache-2.0
// Start-up floor for the whole-run comparison: only what the tool must do before its prompt.
// It opens OpenSSL at run time, initialises it, builds a TLS client context and loads the
// system CA bundle, then exits. The library is reached through dlopen and dlsym alone, with
// function types of our own, so the program builds without the OpenSSL headers.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

namespace {

using InitSslFn = int (*)(std::uint64_t options, const void* settings);
using TlsMethodFn = const void* (*)();
using CtxNewFn = void* (*)(const void* method);
using LoadVerifyLocationsFn = int (*)(void* ctx, const char* file, const char* dir);

constexpr const char* caBundle = "/etc/ssl/certs/ca-certificates.crt";

// The tool tries these names first; on a current system the first one opens.
void* openFirst(const char* const* names) {
    for (const char* const* name = names; *name != nullptr; ++name) {
        if (void* handle = dlopen(*name, RTLD_NOW)) {
            return handle;
        }
    }
    std::fprintf(stderr, "startup_floor: could not load %s: %s\n", names[0], dlerror());
    return nullptr;
}

template <typename Fn> Fn lookup(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "startup_floor: could not find %s\n", name);
    }
    return reinterpret_cast<Fn>(symbol);
}

} // namespace

int main() {
    static constexpr const char* cryptoNames[] = {"libcrypto.so.3", "libcrypto.so.1.1", nullptr};
    static constexpr const char* sslNames[] = {"libssl.so.3", "libssl.so.1.1", nullptr};
    void* crypto = openFirst(cryptoNames);
    void* ssl = openFirst(sslNames);
    if (crypto == nullptr || ssl == nullptr) {
        return 1;
    }
    auto initSsl = lookup<InitSslFn>(ssl, "OPENSSL_init_ssl");
    auto tlsMethod = lookup<TlsMethodFn>(ssl, "TLS_method");
    auto ctxNew = lookup<CtxNewFn>(ssl, "SSL_CTX_new");
    auto loadVerifyLocations = lookup<LoadVerifyLocationsFn>(ssl, "SSL_CTX_load_verify_locations");
    if (initSsl == nullptr || tlsMethod == nullptr || ctxNew == nullptr ||
        loadVerifyLocations == nullptr) {
        return 1;
    }
    if (initSsl(0, nullptr) != 1) {
        std::fprintf(stderr, "startup_floor: OPENSSL_init_ssl failed\n");
        return 1;
    }
    void* ctx = ctxNew(tlsMethod());
    if (ctx == nullptr) {
        std::fprintf(stderr, "startup_floor: SSL_CTX_new failed\n");
        return 1;
    }
    if (loadVerifyLocations(ctx, caBundle, nullptr) != 1) {
        std::fprintf(stderr, "startup_floor: could not load %s\n", caBundle);
        return 1;
    }
    // The context stays alive to the end, as the tool's does.
    return 0;
}
