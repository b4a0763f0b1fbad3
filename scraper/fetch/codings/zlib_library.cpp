// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/codings/zlib_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace scraper::fetch {
namespace {

// Turns a shared library file into a table of typed function pointers, or into null with a reason.
// ZlibLibrary::open() loads the file, looks up every function, and only then calls the library's
// own version function to decide whether to keep it. The object owns the handle from just after
// dlopen, so each later refusal also closes the file. processZlib() gives all callers one loader.
template <class Function>
bool bind(void* handle, const char* name, Function& slot, std::string& whyNot) {
    slot = reinterpret_cast<Function>(dlsym(handle, name));
    if (slot == nullptr)
        whyNot = std::string("it has no ") + name;
    return slot != nullptr;
}

// Whether version, as zlibVersion() gives it, names zlib 1.2 or a later 1.x: "1.2.13", "1.3",
// "1.3.1.zlib-ng" and "1.10" do, "1.1.4", "1", "1.x", "12.0" and "2.0.0" do not.
bool compatibleVersion(std::string_view version) {
    if (!version.starts_with("1."))
        return false;
    std::size_t end = 2;
    unsigned minor = 0;
    // The cap keeps a long run of digits from overflowing, while "10" still counts as ten, not
    // one.
    for (; end < version.size() && version[end] >= '0' && version[end] <= '9'; ++end)
        minor = std::min(minor * 10 + static_cast<unsigned>(version[end] - '0'), 1000u);
    // With no digit after "1.", end is still 2, so "1.x" fails here.
    return end > 2 && minor >= 2;
}

} // namespace

std::unique_ptr<ZlibLibrary> ZlibLibrary::open(const std::string& fileName, std::string& whyNot) {
    void* handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        whyNot = error != nullptr ? error : "dlopen failed";
        return nullptr;
    }
    std::unique_ptr<ZlibLibrary> library(new ZlibLibrary(handle));
    // && stops at the first missing function, so whyNot names that one.
    bool bound = bind(handle, "inflateInit2_", library->inflateInit2, whyNot) &&
                 bind(handle, "inflate", library->inflate, whyNot) &&
                 bind(handle, "inflateEnd", library->inflateEnd, whyNot) &&
                 bind(handle, "inflateReset", library->inflateReset, whyNot) &&
                 bind(handle, "zlibVersion", library->version, whyNot);
    if (!bound)
        return nullptr;
    const char* text = library->version();
    if (text == nullptr) {
        whyNot = "zlibVersion() gives no version";
        return nullptr;
    }
    // Read no further than the check and the message need: the text need not end soon.
    std::string_view version(text, strnlen(text, maxVersionShown + 1));
    if (!compatibleVersion(version)) {
        whyNot = "zlibVersion() gives \"";
        // Copied before the return: the view may point into the library, which closes with the
        // object.
        whyNot += version.substr(0, maxVersionShown);
        // A size of 33 means the text goes on past the 32 bytes shown.
        whyNot += version.size() > maxVersionShown ? "...\"" : "\"";
        whyNot += ", not zlib 1.2 or a later 1.x";
        return nullptr;
    }
    return library;
}

ZlibLibrary::~ZlibLibrary() {
    dlclose(handle_);
}

ZlibLoader& processZlib() {
    static ZlibLoader loader{std::string(zlibLibraryName)};
    return loader;
}

} // namespace scraper::fetch
