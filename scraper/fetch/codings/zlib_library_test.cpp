// SPDX-License-Identifier: Apache-2.0
// Opening zlib: a library is taken only when its zlibVersion() names zlib 1.2 or a later 1.x,
// and whatever else it gives is refused with the reason, a null pointer included.
#include "scraper/base/error_test_support.h"
#include "scraper/fetch/codings/content_coding.h"
#include "scraper/fetch/codings/zlib_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using scraper::base::test::raisedBy;
using scraper::fetch::ZlibLoader;

// The stand-in library, loaded for the whole test program so that the version set stays set
// while loaders open and close it.
void setFakeVersion(const char* version) {
    // Opened on the first call and never closed. dlopen keeps one loaded copy per file and counts
    // its users, so a loader opening the same path reads the version set here.
    static void* fake = dlopen(SCRAPER_FAKE_ZLIB, RTLD_NOW | RTLD_LOCAL);
    // A failed ASSERT_NE returns from this helper alone, not from the test that called it.
    ASSERT_NE(fake, nullptr) << dlerror();
    auto set = reinterpret_cast<void (*)(const char*)>(dlsym(fake, "fakeZlibSetVersion"));
    ASSERT_NE(set, nullptr);
    set(version);
}

struct VersionCase {
    std::string name;
    // A plain pointer, so that a case can have zlibVersion() return null.
    const char* version;
    std::string failure; // empty: the library is taken
};

class ZlibVersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(ZlibVersionTest, TakenOrRefusedWithTheReason) {
    const VersionCase& c = GetParam();
    // This must come before get(), which is when the library is opened and its version read.
    setFakeVersion(c.version);
    ZlibLoader loader(SCRAPER_FAKE_ZLIB);
    const scraper::fetch::ZlibLibrary* library = loader.get();
    EXPECT_EQ(library != nullptr, c.failure.empty());
    EXPECT_EQ(loader.reason(), c.failure);
    EXPECT_EQ(loader.get(), library) << "the first answer stands";
    if (library != nullptr)
        return;
    // The body must not be empty, since an empty one is returned without needing zlib. These two
    // bytes are no complete gzip member, but the codings are checked before any decoding, so the
    // error is about the library and not a truncated body.
    auto raised = raisedBy([&] { scraper::fetch::decodeContent({{"gzip"}}, "\x1f\x8b", loader); });
    EXPECT_EQ(raised.kind, "ProtocolError");
    EXPECT_EQ(raised.message, "unsupported content coding: gzip (" SCRAPER_FAKE_ZLIB
                              " could not be opened: " +
                                  c.failure + ")");
}

// Starts with the quote that closes the version in the message.
const std::string notZlib = "\", not zlib 1.2 or a later 1.x";

// "1.10.0" shows that the minor is compared as a number, and "12.0" that the dot must follow the
// 1. The long version is refused for its leading 0, and its message keeps 32 bytes, "0." and
// thirty nines, before the dots.
INSTANTIATE_TEST_SUITE_P(
    Versions, ZlibVersionTest,
    testing::Values(VersionCase{"OneTwo", "1.2.13", ""}, VersionCase{"OneTwoAlone", "1.2", ""},
                    VersionCase{"OneThree", "1.3", ""},
                    VersionCase{"Suffixed", "1.3.1.zlib-ng", ""},
                    VersionCase{"TwoDigitMinor", "1.10.0", ""},
                    VersionCase{"Null", nullptr, "zlibVersion() gives no version"},
                    VersionCase{"Empty", "", "zlibVersion() gives \"" + notZlib},
                    VersionCase{"OneOne", "1.1.4", "zlibVersion() gives \"1.1.4" + notZlib},
                    VersionCase{"MajorAlone", "1", "zlibVersion() gives \"1" + notZlib},
                    VersionCase{"NoMinor", "1.", "zlibVersion() gives \"1." + notZlib},
                    VersionCase{"MinorNotANumber", "1.x", "zlibVersion() gives \"1.x" + notZlib},
                    VersionCase{"Twelve", "12.0", "zlibVersion() gives \"12.0" + notZlib},
                    VersionCase{"Two", "2.0.0", "zlibVersion() gives \"2.0.0" + notZlib},
                    VersionCase{"LongIsCut", "0.99999999999999999999999999999999999999",
                                "zlibVersion() gives \"0.999999999999999999999999999999..." +
                                    notZlib}),
    [](const testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

// Covers the refusals that come before any version is read: a file that does not open gives the
// dynamic loader's own text, and the C library opens but fails at inflateInit2_, the first name
// looked up.
TEST(ZlibLoader, RefusesWhatIsNotALibraryOrLacksAFunction) {
    ZlibLoader missing("libz-not-here.so.1");
    EXPECT_EQ(missing.get(), nullptr);
    EXPECT_EQ(missing.reason(),
              "libz-not-here.so.1: cannot open shared object file: No such file or directory");
    ZlibLoader notZlib("libc.so.6");
    EXPECT_EQ(notZlib.get(), nullptr);
    EXPECT_EQ(notZlib.reason(), "it has no inflateInit2_");
    ZlibLoader unopened(SCRAPER_FAKE_ZLIB);
    EXPECT_EQ(unopened.reason(), "") << "nothing is opened before get()";
}

} // namespace
