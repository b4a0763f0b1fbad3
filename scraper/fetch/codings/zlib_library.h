// SPDX-License-Identifier: Apache-2.0
// zlib, opened with dlopen the first time a body needs it and reached through a small table of
// typed function pointers. The tool neither links zlib nor includes its header: the stream
// record below is our own declaration of zlib's z_stream, and a program that never meets a
// compressed body never opens the library.
#pragma once

#include "scraper/base/export.h"
#include "scraper/base/library_loader.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace scraper::fetch {

// zlib's z_stream as its ABI lays it out on LP64 Linux: uInt is unsigned int, uLong is unsigned
// long, and the function pointers and opaque are plain pointers. Passed to inflateInit2_ with
// its size, which zlib compares against its own and refuses with Z_VERSION_ERROR when it
// differs, so a mismatch fails loudly instead of corrupting memory.
struct ZStream {
    const unsigned char* next_in = nullptr;
    unsigned int avail_in = 0;
    unsigned long total_in = 0;
    unsigned char* next_out = nullptr;
    unsigned int avail_out = 0;
    unsigned long total_out = 0;
    const char* msg = nullptr;
    void* state = nullptr;
    void* (*zalloc)(void* opaque, unsigned int items, unsigned int size) = nullptr;
    void (*zfree)(void* opaque, void* address) = nullptr;
    void* opaque = nullptr;
    int data_type = 0;
    unsigned long adler = 0;
    unsigned long reserved = 0;
};
static_assert(sizeof(ZStream) == 112, "ZStream must match zlib's z_stream on LP64");
static_assert(offsetof(ZStream, msg) == 48 && offsetof(ZStream, data_type) == 88 &&
                  offsetof(ZStream, reserved) == 104,
              "ZStream's members must lie where zlib's z_stream has them");

// The zlib constants the decoder uses, with zlib's values.
namespace zlib {
inline constexpr int ok = 0;         // Z_OK
inline constexpr int streamEnd = 1;  // Z_STREAM_END
inline constexpr int needDict = 2;   // Z_NEED_DICT
inline constexpr int dataError = -3; // Z_DATA_ERROR
inline constexpr int memError = -4;  // Z_MEM_ERROR
inline constexpr int bufError = -5;  // Z_BUF_ERROR
inline constexpr int noFlush = 0;    // Z_NO_FLUSH
inline constexpr int finish = 4;     // Z_FINISH
inline constexpr int deflated = 8;   // Z_DEFLATED, the one compression method
inline constexpr int maxWindowBits = 15;
// Window bits for inflateInit2_: a zlib wrapper, a gzip wrapper, or no wrapper at all.
inline constexpr int zlibWrapper = maxWindowBits;
inline constexpr int gzipWrapper = maxWindowBits + 16;
inline constexpr int rawDeflate = -maxWindowBits;
} // namespace zlib

// The library file the tool opens.
inline constexpr std::string_view zlibLibraryName = "libz.so.1";

// An open zlib: the dlopen handle, closed when the object goes, and the functions looked up in
// it. Move-only through its owner's unique_ptr.
class SCRAPER_API ZlibLibrary {
public:
    using InflateInit2 = int (*)(ZStream* stream, int windowBits, const char* version,
                                 int streamSize);
    using Inflate = int (*)(ZStream* stream, int flush);
    using InflateEnd = int (*)(ZStream* stream);
    using InflateReset = int (*)(ZStream* stream);
    using Version = const char* (*)();

    // Opens fileName with dlopen (RTLD_NOW) and looks up every function; null, with the reason
    // in whyNot, when the file does not open (the loader's text), lacks one of the functions
    // ("it has no " + name), or is not zlib 1.2.x or a later 1.x: zlib 1.x lays out z_stream as
    // ZStream does, and inflateInit2_ reads a gzip wrapper from 1.2 on. A zlibVersion() that
    // gives a null pointer gives "zlibVersion() gives no version"; another version,
    // "zlibVersion() gives \"" + the version (at most maxVersionShown bytes of it, then
    // "...") + "\", not zlib 1.2 or a later 1.x".
    static std::unique_ptr<ZlibLibrary> open(const std::string& fileName, std::string& whyNot);

    // The most bytes of a refused version that whyNot repeats.
    static constexpr std::size_t maxVersionShown = 32;

    ~ZlibLibrary();
    ZlibLibrary(const ZlibLibrary&) = delete;
    ZlibLibrary& operator=(const ZlibLibrary&) = delete;

    // The dlopen handle, for lookups beyond this table (the tests' compressor uses it).
    void* handle() const noexcept { return handle_; }

    InflateInit2 inflateInit2 = nullptr; // inflateInit2_: inflateInit2 is a macro over it
    Inflate inflate = nullptr;
    InflateEnd inflateEnd = nullptr;
    InflateReset inflateReset = nullptr;
    Version version = nullptr; // zlibVersion, passed to inflateInit2_ as the version expected

private:
    explicit ZlibLibrary(void* handle) noexcept : handle_(handle) {}
    void* handle_;
};

// Opens one zlib file on first need and keeps it; its reason() says why get() gave null (see
// ZlibLibrary::open).
using ZlibLoader = base::LibraryLoader<ZlibLibrary>;

// The process's loader of zlibLibraryName. Constructing it opens nothing; it lives until the
// process ends.
SCRAPER_API ZlibLoader& processZlib();

} // namespace scraper::fetch
