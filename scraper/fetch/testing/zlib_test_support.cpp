// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/testing/zlib_test_support.h"

#include "scraper/fetch/codings/zlib_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace scraper::fetch::testing {
namespace {

using DeflateInit2 = int (*)(ZStream* stream, int level, int method, int windowBits, int memLevel,
                             int strategy, const char* version, int streamSize);
using Deflate = int (*)(ZStream* stream, int flush);
using DeflateEnd = int (*)(ZStream* stream);

// The compressor entry points, looked up by name in the same loaded library the decoder uses.
struct Deflater {
    DeflateInit2 init = nullptr;
    Deflate deflate = nullptr;
    DeflateEnd end = nullptr;
    const ZlibLibrary* zlib = nullptr;
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "zlib test support: %s\n", what);
    std::abort();
}

// Binds once per process, on first use. A missing library or function aborts here, so callers can
// use the pointers unchecked.
const Deflater& deflater() {
    static const Deflater bound = [] {
        Deflater d;
        d.zlib = processZlib().get();
        if (d.zlib == nullptr)
            fail("libz.so.1 could not be opened");
        d.init = reinterpret_cast<DeflateInit2>(dlsym(d.zlib->handle(), "deflateInit2_"));
        d.deflate = reinterpret_cast<Deflate>(dlsym(d.zlib->handle(), "deflate"));
        d.end = reinterpret_cast<DeflateEnd>(dlsym(d.zlib->handle(), "deflateEnd"));
        if (d.init == nullptr || d.deflate == nullptr || d.end == nullptr)
            fail("libz.so.1 has no deflate functions");
        return d;
    }();
    return bound;
}

// Compresses the pieces that next gives until it gives none.
std::string compressPieces(const std::function<bool(std::string_view&)>& next, Wrapper wrapper,
                           int level) {
    const Deflater& d = deflater();
    int windowBits = wrapper == Wrapper::gzip   ? zlib::gzipWrapper
                     : wrapper == Wrapper::zlib ? zlib::zlibWrapper
                                                : zlib::rawDeflate;
    ZStream stream;
    constexpr int memLevel = 8;
    constexpr int defaultStrategy = 0;
    // zlib's own header supplies the version and structure size through a macro; here they are
    // passed by hand. deflateInit2_ compares both with its own and refuses a mismatch, so ZStream
    // must have the size of zlib's stream structure.
    if (d.init(&stream, level, zlib::deflated, windowBits, memLevel, defaultStrategy,
               d.zlib->version(), static_cast<int>(sizeof(ZStream))) != zlib::ok)
        fail("deflateInit2_ failed");
    std::string out;
    constexpr std::size_t step = 1 << 16;
    // Grows the output by 64 KiB, lets deflate fill it, then cuts off what was not used. For
    // 70,000 bytes of output, the first round fills 65,536 and leaves avail_out at 0, so a second
    // runs; it writes 4,464 and trims the string to 70,000.
    auto run = [&](int flush) {
        int result = zlib::ok;
        do {
            std::size_t before = out.size();
            out.resize(before + step);
            stream.next_out = reinterpret_cast<unsigned char*>(out.data() + before);
            stream.avail_out = step;
            result = d.deflate(&stream, flush);
            out.resize(out.size() - stream.avail_out);
            // bufError only says that no progress was possible, as when the previous round filled
            // its room exactly and nothing was left over.
            if (result != zlib::ok && result != zlib::streamEnd && result != zlib::bufError)
                fail("deflate failed");
        } while (stream.avail_out == 0 || (flush == zlib::finish && result != zlib::streamEnd));
    };
    // The stream reads each piece in place, so its bytes must stay valid until run() returns, by
    // which time the piece has been consumed.
    for (std::string_view piece; next(piece);) {
        stream.next_in = reinterpret_cast<const unsigned char*>(piece.data());
        stream.avail_in = static_cast<unsigned int>(piece.size());
        run(zlib::noFlush);
    }
    stream.avail_in = 0;
    // Writes out what deflate still holds, and the wrapper's trailer, so it runs even when there
    // were no pieces.
    run(zlib::finish);
    d.end(&stream);
    return out;
}

} // namespace

// With times at 2, the counter is 0 and 1 for the two pieces given and 2 when it stops. Zero times
// gives a valid stream of no data.
std::string compressRepeated(std::string_view piece, std::size_t times, Wrapper wrapper,
                             int level) {
    std::size_t given = 0;
    return compressPieces(
        [&](std::string_view& next) {
            next = piece;
            return given++ < times;
        },
        wrapper, level);
}

std::string compressZeros(std::size_t count, Wrapper wrapper, int level) {
    // One shared 1 MiB block serves any count: 2.5 MiB is given as 1, 1 and 0.5 MiB, then an empty
    // piece ends it. `count` itself is used up as the bytes still to give.
    static const std::string zeros(std::size_t{1} << 20, '\0');
    return compressPieces(
        [&](std::string_view& next) {
            next = std::string_view(zeros).substr(0, count);
            count -= next.size();
            return !next.empty();
        },
        wrapper, level);
}

} // namespace scraper::fetch::testing
