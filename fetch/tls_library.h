// OpenSSL, opened at start-up with dlopen and reached only through one table of typed function
// pointers. The tool neither links OpenSSL nor includes its headers: its handle types are opaque
// here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fetch {

// Opaque OpenSSL handles, used only through pointers.
struct Ssl;
struct SslCtx;
struct SslMethod;
struct X509;

// Deleters that call the loaded library's release functions.
struct SslFree {
    void operator()(Ssl* ssl) const noexcept;
};
struct SslCtxFree {
    void operator()(SslCtx* context) const noexcept;
};
struct X509Free {
    void operator()(X509* certificate) const noexcept;
};

} // namespace fetch
