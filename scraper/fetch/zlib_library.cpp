// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/zlib_library.h"

#include <dlfcn.h>

namespace scraper::fetch {
namespace {

// Loads zlib at run time and hands out one table of its functions. processZlib gives the loader,
// whose get runs open at most once and keeps what it returned, null included. open fills the table
// through bind, stopping at the first name that is missing.
template <class Function> bool bind(void* handle, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(dlsym(handle, name));
    return slot != nullptr;
}

} // namespace

std::unique_ptr<ZlibLibrary> ZlibLibrary::open(const std::string& fileName) {
    void* handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return nullptr;
    std::unique_ptr<ZlibLibrary> library(new ZlibLibrary(handle));
    bool bound = bind(handle, "inflateInit2_", library->inflateInit2) &&
                 bind(handle, "inflate", library->inflate) &&
                 bind(handle, "inflateEnd", library->inflateEnd) &&
                 bind(handle, "inflateReset", library->inflateReset) &&
                 bind(handle, "zlibVersion", library->version);
    // bound is tested first, so version is called only after it was found. Returning null destroys
    // library, which closes the handle.
    if (!bound || library->version()[0] != '1')
        return nullptr;
    return library;
}

ZlibLibrary::~ZlibLibrary() {
    dlclose(handle_);
}

const ZlibLibrary* ZlibLoader::get() {
    std::call_once(once_, [this] { library_ = ZlibLibrary::open(fileName_); });
    return library_.get();
}

ZlibLoader& processZlib() {
    static ZlibLoader loader{std::string(zlibLibraryName)};
    return loader;
}

} // namespace scraper::fetch
