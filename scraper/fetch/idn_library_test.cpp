// SPDX-License-Identifier: Apache-2.0
// International host names: the libidn2 table against the installed library, the conversion to
// A-labels and its failures, and what the client sends and connects to for such a host, typed
// or in a Location.
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/error.h"
#include "scraper/fetch/http_client.h"
#include "scraper/fetch/net/idn_library.h"
#include "scraper/fetch/testing/http_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using scraper::base::test::PrintTo;

using namespace std::string_literals;
using scraper::fetch::HttpClient;
using scraper::fetch::IdnLibrary;
using scraper::fetch::IdnLoader;
using scraper::fetch::processIdn;
using scraper::fetch::toAsciiHost;
using scraper::fetch::testing::ErrorIs;
using scraper::fetch::testing::raisedBy;
using scraper::fetch::testing::ScriptedPeer;

const std::string userAgentLine = "user-agent: scraper/"s + SCRAPER_VERSION + "\r\n";

// The process's libidn2, or a skip of the calling test when this system has none.
#define REQUIRE_LIBIDN2()                                                                          \
    do {                                                                                           \
        if (processIdn().get() == nullptr)                                                         \
            GTEST_SKIP() << "libidn2 cannot be opened here: " << processIdn().reason();            \
    } while (false)

// --- The library ------------------------------------------------------------------------------

TEST(IdnLibrary, EveryEntryResolvesInTheInstalledLibrary) {
    std::string reason;
    std::unique_ptr<IdnLibrary> library =
        IdnLibrary::open(std::string(scraper::fetch::idnLibraryName), reason);
    if (library == nullptr)
        GTEST_SKIP() << "libidn2 cannot be opened here: " << reason;
    EXPECT_EQ(reason, "");
    int entries = 0;
    library->forEachEntry([&](const char* name, auto slot) {
        ++entries;
        EXPECT_NE(slot, nullptr) << name;
    });
    EXPECT_EQ(entries, 2);
}

TEST(IdnLibrary, MissingFileOrFunctionGivesTheLoadersReason) {
    IdnLoader missing("libidn2-missing.so.0");
    EXPECT_EQ(missing.get(), nullptr);
    EXPECT_NE(missing.reason().find("libidn2-missing.so.0"), std::string::npos) << missing.reason();
    EXPECT_THAT(raisedBy([&] { toAsciiHost("b\u00fccher.example", missing); }),
                ErrorIs("ValueError",
                        "international host names need libidn2-missing.so.0: " + missing.reason()));
    // A library that opens but is no libidn2 names the first function it lacks.
    IdnLoader other("libc.so.6");
    EXPECT_EQ(other.get(), nullptr);
    EXPECT_NE(other.reason().find("idn2_to_ascii_8z"), std::string::npos) << other.reason();
}

// --- The conversion ----------------------------------------------------------------------------

struct ConversionCase {
    std::string name;
    std::string host;
    std::string ascii; // empty: "invalid host name: " + host
};

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, ALabelsOrInvalid) {
    REQUIRE_LIBIDN2();
    const ConversionCase& c = GetParam();
    if (c.ascii.empty())
        EXPECT_THAT(raisedBy([&] { toAsciiHost(c.host); }),
                    ErrorIs("ValueError", "invalid host name: " + c.host));
    else
        EXPECT_EQ(toAsciiHost(c.host), c.ascii);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ConversionTest,
    testing::Values(
        ConversionCase{"Umlaut", "b\u00fccher.example", "xn--bcher-kva.example"},
        ConversionCase{"CaseFolded", "B\u00dcCHER.Example", "xn--bcher-kva.example"},
        // Non-transitional: "ß" is a letter of its own, not "ss".
        ConversionCase{"SharpSKept", "fa\u00df.de", "xn--fa-hia.de"},
        // NFC first: "u" with a combining diaeresis is "ü".
        ConversionCase{"Normalized", "bu\u0308cher.example", "xn--bcher-kva.example"},
        ConversionCase{"TrailingDotKept", "b\u00fccher.example.", "xn--bcher-kva.example."},
        ConversionCase{"ALabelBesideULabel", "xn--bcher-kva.\u00fc.de", "xn--bcher-kva.xn--tda.de"},
        ConversionCase{"FullWidthLetters", "\uff25\uff38.\u00fc", "ex.xn--tda"},
        ConversionCase{"Latin1IsNoUtf8", "gr\xfc.example", ""},
        ConversionCase{"LoneContinuationByte", "a\x80.example", ""},
        ConversionCase{"DisallowedSymbol", "\u2603.net", ""},
        ConversionCase{"LabelTooLong", std::string(70, 'a') + "\u00fc.de", ""},
        ConversionCase{"JoinerOutOfContext", "\u00fc\u200d.de", ""},
        // Full-width forms of "/", ":" and "@" map onto those ASCII bytes, which would move the
        // host's end: "evil.com/x.example" would be resolved and sent as another name.
        ConversionCase{"FullWidthSolidus", "evil.com\uff0fx.\u00fc", ""},
        ConversionCase{"FullWidthColon", "h\uff1a80.\u00fc", ""},
        ConversionCase{"FullWidthAt", "u\uff20h.\u00fc", ""}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

// --- Through the client ------------------------------------------------------------------------

// Scripted peers, one per connection, and the host name each connection was opened for.
struct Peers {
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    std::vector<std::string> hosts;

    explicit Peers(std::vector<std::vector<std::string>> scripts) {
        for (auto& script : scripts)
            peers.push_back(std::make_unique<ScriptedPeer>(std::move(script)));
    }

    HttpClient client() {
        return scraper::fetch::newHttpClient(
            {.openStream = [this](std::string_view host, std::uint16_t) {
                hosts.emplace_back(host);
                return peers.at(hosts.size() - 1)->takeStream();
            }});
    }
};

std::string expectedRequest(std::string_view target, std::string_view host) {
    return "GET "s + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
           "\r\nConnection: Keep-Alive\r\n" + userAgentLine + "\r\n";
}

const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::string redirectTo(std::string_view location) {
    return "HTTP/1.1 302 Found\r\nLocation: "s + std::string(location) +
           "\r\nContent-Length: 0\r\n\r\n";
}

TEST(InternationalHost, TypedNameConnectsAndIsSentAsALabels) {
    REQUIRE_LIBIDN2();
    Peers peers({{ok}});
    HttpClient client = peers.client();
    EXPECT_EQ(client.getContent("http://B\u00fccher.example:8080/caf\u00e9"), "ok");
    EXPECT_EQ(peers.hosts, std::vector<std::string>{"xn--bcher-kva.example"});
    EXPECT_EQ(peers.peers[0]->request(),
              expectedRequest("/caf%C3%A9", "xn--bcher-kva.example:8080"));
}

TEST(InternationalHost, AsciiNamesAndTypedALabelsGoAsTyped) {
    // Nothing converts them, so no library is needed for them.
    Peers peers({{ok}, {ok}});
    HttpClient client = peers.client();
    EXPECT_EQ(client.getContent("http://XN--Bcher-kva.example/"), "ok");
    EXPECT_EQ(client.getContent("http://Example.COM/"), "ok");
    EXPECT_EQ(peers.hosts, (std::vector<std::string>{"XN--Bcher-kva.example", "Example.COM"}));
    EXPECT_EQ(peers.peers[0]->request(), expectedRequest("/", "XN--Bcher-kva.example"));
    EXPECT_EQ(peers.peers[1]->request(), expectedRequest("/", "Example.COM"));
}

TEST(InternationalHost, LocationNameIsConvertedAndReusesTheConnectionOfItsALabels) {
    REQUIRE_LIBIDN2();
    // The first hop goes to another host, the second back to the same A-labels: the open
    // connection serves it.
    Peers peers({{redirectTo("http://b\u00fccher.example/one?\u00fc")},
                 {redirectTo("http://B\u00dccher.example/two"), ok}});
    HttpClient client = peers.client();
    EXPECT_EQ(client.getContent("http://h/"), "ok");
    EXPECT_EQ(peers.hosts, (std::vector<std::string>{"h", "xn--bcher-kva.example"}));
    EXPECT_EQ(peers.peers[1]->request(), expectedRequest("/one?%C3%BC", "xn--bcher-kva.example") +
                                             expectedRequest("/two", "xn--bcher-kva.example"));
}

struct HostFailureCase {
    std::string name;
    std::string url;
    std::string message;
};

class HostFailureTest : public testing::TestWithParam<HostFailureCase> {};

TEST_P(HostFailureTest, NothingIsConnected) {
    REQUIRE_LIBIDN2();
    const HostFailureCase& c = GetParam();
    Peers peers({{ok}});
    HttpClient client = peers.client();
    EXPECT_THAT(raisedBy([&] { client.getContent(c.url); }), ErrorIs("ValueError", c.message));
    EXPECT_TRUE(peers.hosts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Urls, HostFailureTest,
    testing::Values(
        HostFailureCase{"NotUtf8", "http://gr\xfc.example/", "invalid host name: gr\xfc.example"},
        HostFailureCase{"FullWidthSolidus", "http://evil.com\uff0fx.\u00fc/",
                        "invalid host name: evil.com\uff0fx.\u00fc"},
        // An address in brackets has no international form.
        HostFailureCase{"InBrackets", "http://[::\u00fc]/", "invalid host name: ::\u00fc"},
        // The byte rule comes first: a space is never handed to the library.
        HostFailureCase{"SpaceComesFirst", "http://\u00fc /", "invalid byte in host name: 0x20"},
        HostFailureCase{"PortComesFirst", "http://\u00fc:99999/", "port out of range: 99999"}),
    [](const testing::TestParamInfo<HostFailureCase>& info) { return info.param.name; });

} // namespace
