// SPDX-License-Identifier: Apache-2.0
// A stand-in for libz.so.1 in the loader's tests: the functions the decoder looks up, each of
// them failing, and a zlibVersion() that gives whatever the test last set, a null pointer too.
#define FAKE_ZLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* version = "1.2.13";
constexpr int streamError = -2; // Z_STREAM_ERROR

} // namespace

FAKE_ZLIB_EXPORT void fakeZlibSetVersion(const char* newVersion) {
    version = newVersion;
}

FAKE_ZLIB_EXPORT const char* zlibVersion() {
    return version;
}

FAKE_ZLIB_EXPORT int inflateInit2_(void*, int, const char*, int) {
    return streamError;
}

FAKE_ZLIB_EXPORT int inflate(void*, int) {
    return streamError;
}

FAKE_ZLIB_EXPORT int inflateEnd(void*) {
    return streamError;
}

FAKE_ZLIB_EXPORT int inflateReset(void*) {
    return streamError;
}
