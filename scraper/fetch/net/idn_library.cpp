// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/net/idn_library.h"

#include "scraper/base/error.h"
#include "scraper/base/frame.h"

#include <dlfcn.h>

#include <algorithm>
#include <type_traits>

namespace scraper::fetch {
namespace {

// The dynamic loader's text for the last failure, or a stand-in when it has none.
std::string loaderText() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown dynamic loader error";
}

// The bytes that may not stand in a host name once it is converted, as browsers forbid them: the
// controls, the space and DEL, and every byte that ends a host or starts something else in a URL
// or a Host line ("/" "?" "#" ":" "@" "[" "]"...). UTS #46 maps full-width and other
// compatibility forms onto some of them: "evil.com\uFF0Fx.example" comes back with a "/".
bool isForbiddenInHost(char c) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F)
        return true;
    return std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// Owns a name that libidn2 allocated.
struct IdnName {
    IdnLibrary::Free free;
    char* name = nullptr;
    ~IdnName() {
        if (name != nullptr)
            free(name);
    }
};

} // namespace

std::unique_ptr<IdnLibrary> IdnLibrary::open(const std::string& fileName, std::string& reason) {
    void* handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        reason = loaderText();
        return nullptr;
    }
    std::unique_ptr<IdnLibrary> library(new IdnLibrary(handle));
    bool bound = true;
    library->forEachEntry([&](const char* name, auto& slot) {
        if (!bound)
            return;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
        if (slot == nullptr) {
            reason = loaderText();
            bound = false;
        }
    });
    if (!bound)
        return nullptr;
    return library;
}

IdnLibrary::~IdnLibrary() {
    dlclose(handle_);
}

IdnLoader& processIdn() {
    static IdnLoader loader{std::string(idnLibraryName)};
    return loader;
}

std::string toAsciiHost(std::string_view host, IdnLoader& loader) {
    TRACE_PROC("toAsciiHost");
    const IdnLibrary* library = loader.get();
    if (library == nullptr)
        base::raise(base::ErrorMessage::idnWithoutLibrary, {loader.fileName(), loader.reason()});
    const std::string input(host);
    IdnName converted{library->free};
    int result =
        library->toAscii8z(input.c_str(), &converted.name, idn2::nontransitional | idn2::nfcInput);
    if (result != idn2::ok || converted.name == nullptr)
        base::raise(base::ErrorMessage::invalidHostName, {host});
    std::string ascii(converted.name);
    if (ascii.empty() || std::any_of(ascii.begin(), ascii.end(), isForbiddenInHost))
        base::raise(base::ErrorMessage::invalidHostName, {host});
    return ascii;
}

} // namespace scraper::fetch
