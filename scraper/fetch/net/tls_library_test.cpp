// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/error.h"
#include "scraper/fetch/net/tls_library.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace scraper::fetch {
namespace {

using scraper::base::test::PrintTo;

struct PatternCase {
    const char* name;
    std::string pattern;
    std::vector<std::string> candidates;
};

class LibCandidatesTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(LibCandidatesTest, Expands) {
    EXPECT_EQ(libCandidates(GetParam().pattern), GetParam().candidates);
}

std::vector<std::string> eighteen(const std::string& stem) {
    std::vector<std::string> names;
    for (const char* suffix :
         {".3", ".1.1", ".1.0.2", ".1.0.1", ".1.0.0", ".0.9.9", ".0.9.8", ".48", ".47", ".46",
          ".45", ".44", ".43", ".41", ".39", ".38", ".10", ""})
        names.push_back(stem + suffix);
    return names;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, LibCandidatesTest,
    ::testing::Values(PatternCase{"Crypto", std::string(cryptoLibraryPattern),
                                  eighteen("libcrypto.so")},
                      PatternCase{"Ssl", std::string(sslLibraryPattern), eighteen("libssl.so")},
                      PatternCase{"NoGroup", "libz.so.1", {"libz.so.1"}},
                      PatternCase{"Nested", "a(b|c(d|e))f", {"abf", "acdf", "acef"}},
                      PatternCase{"TwoGroups", "x(1|2)y(3|)", {"x1y3", "x1y", "x2y3", "x2y"}},
                      PatternCase{"Unclosed", "a(b|c", {"a(b|c"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every entry resolves against the installed library, to the same address its real symbol
// has; only names that the installed version no longer has may stay absent.
TEST(TlsLibrary, EveryEntryResolvesToTheRealSymbol) {
    loadTlsLibrary();
    void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
    void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(crypto, nullptr);
    ASSERT_NE(ssl, nullptr);
    std::set<std::string> absent;
    TlsLibrary table = tlsLibrary();
    table.forEachEntry([&](const TlsSymbol& symbol, auto& slot) {
        void* library =
            symbol.lookup == TlsLookup::cryptoRequired || symbol.lookup == TlsLookup::cryptoOptional
                ? crypto
                : ssl;
        void* real = dlsym(library, symbol.name);
        if (real == nullptr && symbol.alternative[0] != '\0')
            real = dlsym(library, symbol.alternative);
        EXPECT_EQ(reinterpret_cast<void*>(slot), real) << symbol.name;
        if (slot == nullptr)
            absent.insert(symbol.name);
    });
    // OpenSSL 3 keeps these only as macros, or not at all.
    EXPECT_EQ(absent,
              (std::set<std::string>{"SSL_state", "SSL_library_init", "SSL_load_error_strings",
                                     "OPENSSL_add_all_algorithms_conf"}));
    EXPECT_NE(table.sslGetPeerCertificate, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(table.sslGetPeerCertificate),
              dlsym(ssl, "SSL_get1_peer_certificate"));
    EXPECT_GE(getOpenSSLVersion(), 0x30000000UL);
    dlclose(crypto);
    dlclose(ssl);
}

TEST(TlsLibrary, LoadingTwiceKeepsTheTable) {
    loadTlsLibrary();
    auto* first = tlsLibrary().sslNew;
    loadTlsLibrary();
    EXPECT_EQ(tlsLibrary().sslNew, first);
}

// The entries of the loaded table, in lookup order.
std::vector<void*> entriesOf(TlsLibrary table) {
    std::vector<void*> entries;
    table.forEachEntry(
        [&](const TlsSymbol&, auto& slot) { entries.push_back(reinterpret_cast<void*>(slot)); });
    return entries;
}

// Two threads load at once in a fresh process: both return with the whole table bound, and
// both see the same one.
TEST(TlsLibraryDeathTest, ConcurrentLoadsShareOneBoundTable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::vector<void*> seen[2];
            auto load = [&](int which) {
                loadTlsLibrary();
                seen[which] = entriesOf(tlsLibrary());
            };
            std::thread first(load, 0);
            std::thread second(load, 1);
            first.join();
            second.join();
            bool same = seen[0] == seen[1] && tlsLibrary().sslRead != nullptr &&
                        tlsLibrary().sslCtxNew != nullptr && tlsLibrary().sslInInit != nullptr;
            std::exit(same ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// What the error says of a missing library or name: the kind and the message.
std::pair<std::string, std::string> raisedBy(const std::function<void()>& step) {
    try {
        step();
    } catch (const base::Error& error) {
        return {std::string(error.kindName()), error.message()};
    }
    return {"", "nothing raised"};
}

TEST(TlsLibrary, MissingLibraryOrNameRaisesAndTheCallerGoesOn) {
    void* crypto = loadLibPattern(cryptoLibraryPattern);
    ASSERT_NE(crypto, nullptr);
    auto [kind, message] = raisedBy([] { openLibrary("libscraper-absent.so(.7|)"); });
    EXPECT_EQ(kind, "LibraryError");
    EXPECT_THAT(message, ::testing::MatchesRegex("could not load: libscraper-absent\\.so\\(\\.7\\|"
                                                 "\\)\n[^\n]*SCRAPER_DEBUG_DLOPEN[^\n]*"));
    EXPECT_EQ(raisedBy([crypto] { importSymbol(crypto, "ERR_no_such_function"); }),
              std::make_pair(std::string("LibraryError"),
                             std::string("could not import: ERR_no_such_function")));
    EXPECT_NE(importSymbol(crypto, "ERR_peek_last_error"), nullptr);
}

} // namespace
} // namespace scraper::fetch
