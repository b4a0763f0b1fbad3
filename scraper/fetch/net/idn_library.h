// SPDX-License-Identifier: Apache-2.0
// International host names: libidn2, opened with dlopen the first time a host name with a byte
// from 0x80 up appears and reached through a small table of typed function pointers, and the
// conversion of such a name to the A-labels that DNS, TLS and the Host line carry. The tool
// neither links libidn2 nor includes its header, and a run that meets only ASCII host names
// never opens the library.
#pragma once

#include "scraper/base/export.h"
#include "scraper/base/library_loader.h"

#include <memory>
#include <string>
#include <string_view>

namespace scraper::fetch {

// The libidn2 constants the conversion uses, with libidn2's values.
namespace idn2 {
inline constexpr int ok = 0;              // IDN2_OK
inline constexpr int nfcInput = 1;        // IDN2_NFC_INPUT: normalise to NFC first
inline constexpr int nontransitional = 8; // IDN2_NONTRANSITIONAL: UTS #46, "ß" stays "ß"
} // namespace idn2

// The library file the tool opens.
inline constexpr std::string_view idnLibraryName = "libidn2.so.0";

// An open libidn2: the dlopen handle, closed when the object goes, and the functions looked up
// in it. Move-only through its owner's unique_ptr.
class SCRAPER_API IdnLibrary {
public:
    // idn2_to_ascii_8z: a NUL-terminated UTF-8 name to a NUL-terminated A-label name that the
    // library allocates; idn2::ok or a negative error code.
    using ToAscii8z = int (*)(const char* input, char** output, int flags);
    // idn2_free: releases what idn2_to_ascii_8z allocated.
    using Free = void (*)(void* pointer);

    // Opens fileName with dlopen (RTLD_NOW) and looks up every function; null when the file does
    // not open or lacks one of them, with reason set to what the dynamic loader said.
    static std::unique_ptr<IdnLibrary> open(const std::string& fileName, std::string& reason);

    ~IdnLibrary();
    IdnLibrary(const IdnLibrary&) = delete;
    IdnLibrary& operator=(const IdnLibrary&) = delete;

    ToAscii8z toAscii8z = nullptr;
    Free free = nullptr;

    // Calls visit(name, slot) for every entry, in the order open() looks them up.
    template <class Visit> void forEachEntry(Visit&& visit) {
        visit("idn2_to_ascii_8z", toAscii8z);
        visit("idn2_free", free);
    }

private:
    explicit IdnLibrary(void* handle) noexcept : handle_(handle) {}
    void* handle_;
};

// Opens one libidn2 file on first need and keeps it; its reason() is the dynamic loader's text
// when get() gave null.
using IdnLoader = base::LibraryLoader<IdnLibrary>;

// The process's loader of idnLibraryName. Constructing it opens nothing; it lives until the
// process ends.
SCRAPER_API IdnLoader& processIdn();

// The A-label form of an international host name, by UTS #46 non-transitional processing of its
// UTF-8 text after NFC normalisation, as browsers resolve such names: "Bücher.example" ->
// "xn--bcher-kva.example". Labels already in A-label form stay as they are. The loader is
// opened here, on first need. Raises ValueError "international host names need " + the file
// name + ": " + the loader's reason without the library, and ValueError "invalid host name: "
// + host when the library cannot convert it (not UTF-8, a disallowed character, a label too
// long) or the result holds a byte that cannot stand in a host (a "/" from a full-width
// solidus, a ":", a "@"...), which would make Host and the connection name different hosts.
// Host must hold no zero byte.
SCRAPER_API std::string toAsciiHost(std::string_view host, IdnLoader& loader = processIdn());

} // namespace scraper::fetch
