// SPDX-License-Identifier: Apache-2.0
// The parts of the client that need no connection: status codes, request heads,
// redirect targets and the status check.
#include "scraper/base/case_name_test_support.h"
#include "scraper/base/error.h"
#include "scraper/fetch/http_client.h"
#include "scraper/fetch/testing/http_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using scraper::base::test::PrintTo;

using namespace std::string_literals;
using scraper::fetch::HttpHeaders;
using scraper::fetch::parseUri;
using scraper::fetch::Response;
using scraper::fetch::testing::ErrorIs;
using scraper::fetch::testing::raisedBy;

// --- Status codes and the status check --------------------------------------------------------

Response responseWithStatus(std::string status) {
    Response response;
    response.version = "1.1";
    response.status = std::move(status);
    response.body = "body\0!"s;
    return response;
}

struct StatusCase {
    std::string name;
    std::string status;
    std::string kind; // empty: accepted
    std::string message;
    int code = 0;
};

class StatusCodeTest : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusCodeTest, CodeAndContent) {
    const StatusCase& c = GetParam();
    Response response = responseWithStatus(c.status);
    if (c.kind.empty()) {
        EXPECT_EQ(scraper::fetch::code(response), c.code);
        if (c.code < 400)
            EXPECT_EQ(scraper::fetch::responseContent(response), "body\0!"s);
        else
            EXPECT_THAT(raisedBy([&] { scraper::fetch::responseContent(response); }),
                        ErrorIs("HttpRequestError", c.status));
    } else {
        EXPECT_THAT(raisedBy([&] { scraper::fetch::code(response); }), ErrorIs(c.kind, c.message));
        EXPECT_THAT(raisedBy([&] { scraper::fetch::responseContent(response); }),
                    ErrorIs(c.kind, c.message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusCodeTest,
    testing::Values(
        StatusCase{"Ok", "200 OK", "", "", 200}, StatusCase{"NoReason", "200", "", "", 200},
        StatusCase{"Redirect", "302 Found", "", "", 302},
        StatusCase{"BelowClientErrors", "399 X", "", "", 399},
        StatusCase{"NotFound", "404 Not Found", "", "", 404},
        StatusCase{"Unavailable", "503 Service Unavailable", "", "", 503},
        StatusCase{"Highest", "599 Odd", "", "", 599},
        StatusCase{"ZeroPadded", "000 Zero", "", "", 0},
        StatusCase{"TooShort", "20", "IndexDefect", "index 2 not in 0 .. 1"},
        StatusCase{"Empty", "", "IndexDefect", "index out of bounds, the container is empty"},
        StatusCase{"NotANumber", "abc OK", "ValueError", "invalid integer: abc"},
        StatusCase{"Space", "20 OK", "ValueError", "invalid integer: 20 "},
        StatusCase{"AboveRange", "600 Big", "RangeDefect",
                   "value out of range: 600 notin 0 .. 599"},
        StatusCase{"Negative", "-12", "RangeDefect", "value out of range: -12 notin 0 .. 599"}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// --- Request heads ------------------------------------------------------------------------------

struct HeadCase {
    std::string name;
    std::string url;
    std::string expected;
};

class GenerateHeadersTest : public testing::TestWithParam<HeadCase> {};

TEST_P(GenerateHeadersTest, ExactBytes) {
    HttpHeaders headers;
    headers.set("User-Agent", "scraper/test");
    EXPECT_EQ(scraper::fetch::generateHeaders(parseUri(GetParam().url), "GET", headers),
              GetParam().expected);
}

std::string head(std::string requestLine, std::string host) {
    return requestLine + "\r\nHost: " + host +
           "\r\nConnection: Keep-Alive\r\nuser-agent: scraper/test\r\n\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Urls, GenerateHeadersTest,
    testing::Values(
        HeadCase{"PathAndQuery", "http://H/p?q", head("GET /p?q HTTP/1.1", "H")},
        HeadCase{"NoPath", "http://H", head("GET / HTTP/1.1", "H")},
        HeadCase{"PortAsTyped", "http://H:8080/", head("GET / HTTP/1.1", "H:8080")},
        HeadCase{"DefaultPortStillSent", "http://H:80/x", head("GET /x HTTP/1.1", "H:80")},
        HeadCase{"LeadingZeroPortAsTyped", "http://H:0080/", head("GET / HTTP/1.1", "H:0080")},
        HeadCase{"AnchorNeverSent", "http://H/p#sec", head("GET /p HTTP/1.1", "H")},
        HeadCase{"CredentialsNeverSent", "http://user:secret@H/", head("GET / HTTP/1.1", "H")},
        HeadCase{"HttpsSameBytes", "HTTPS://H/", head("GET / HTTP/1.1", "H")},
        HeadCase{"QueryWithoutPath", "http://H?x=1", head("GET /?x=1 HTTP/1.1", "H")},
        HeadCase{"SpacesEncodedOtherBytesAsTheyStand", "http://H/a%20b c?x y",
                 head("GET /a%20b%20c?x%20y HTTP/1.1", "H")},
        HeadCase{"Ipv6KeepsBrackets", "http://[::1]:8080/x", head("GET /x HTTP/1.1", "[::1]:8080")},
        HeadCase{"Ipv6WithoutPort", "http://[fe80::1]/", head("GET / HTTP/1.1", "[fe80::1]")},
        HeadCase{"ZeroByteInPath", "http://H/a\0b"s, head("GET /a%00b HTTP/1.1", "H")},
        // A request line is ASCII: UTF-8 and every other byte from 0x80 up goes as "%XX" in
        // upper case, while a "%" already there stays, whatever follows it.
        HeadCase{"Utf8PathAndQueryEncoded", "http://H/caf\xc3\xa9?q=\xc3\xbc",
                 head("GET /caf%C3%A9?q=%C3%BC HTTP/1.1", "H")},
        HeadCase{"BytesAroundAsciiEdge", "http://H/\x7e\x7f\x80\xff?\xfe",
                 head("GET /~%7F%80%FF?%FE HTTP/1.1", "H")},
        HeadCase{"PercentSequencesKept", "http://H/%c3%A9%?%zz%",
                 head("GET /%c3%A9%?%zz% HTTP/1.1", "H")},
        HeadCase{"RawBytesInAnchorNeverSent", "http://H/p#caf\xc3\xa9",
                 head("GET /p HTTP/1.1", "H")},
        // Brackets in the user fields make no IPv6 literal of the host after the "@".
        HeadCase{"BracketedUserIsNoIpv6", "http://[::1]@127.0.0.2:18304/p",
                 head("GET /p HTTP/1.1", "127.0.0.2:18304")},
        HeadCase{"Ipv6AfterBracketedUser", "http://[u]@[::1]:81/",
                 head("GET / HTTP/1.1", "[::1]:81")}),
    [](const testing::TestParamInfo<HeadCase>& info) { return info.param.name; });

TEST(GenerateHeaders, TableLinesReplaceHostAndConnection) {
    HttpHeaders headers;
    headers.set("Host", "other");
    headers.set("Connection", "close");
    headers.add("X-Two", "a");
    headers.add("X-Two", "b");
    EXPECT_EQ(
        scraper::fetch::generateHeaders(parseUri("http://H/"), "HEAD", headers),
        "HEAD / HTTP/1.1\r\nconnection: close\r\nhost: other\r\nx-two: a\r\nx-two: b\r\n\r\n");
}

// --- Redirect targets ---------------------------------------------------------------------------

struct LocationCase {
    std::string name;
    std::string last;
    std::string location;
    scraper::fetch::Uri expected;
};

class GetNewLocationTest : public testing::TestWithParam<LocationCase> {};

TEST_P(GetNewLocationTest, NextUrl) {
    const LocationCase& c = GetParam();
    HttpHeaders headers;
    headers.add("Location", c.location);
    headers.add("Location", "http://second/ignored");
    EXPECT_EQ(scraper::fetch::getNewLocation(parseUri(c.last), headers), c.expected);
}

scraper::fetch::Uri withParts(std::string text, std::string path, std::string query,
                              std::string anchor) {
    scraper::fetch::Uri uri = parseUri(text);
    uri.path = std::move(path);
    uri.query = std::move(query);
    uri.anchor = std::move(anchor);
    return uri;
}

INSTANTIATE_TEST_SUITE_P(
    Locations, GetNewLocationTest,
    testing::Values(LocationCase{"Absolute", "http://a/x", "https://b:8443/y?z",
                                 parseUri("https://b:8443/y?z")},
                    LocationCase{"AbsolutePathKeepsUserFieldsHostAndPort",
                                 "http://u:p@h:8080/d/p?old#frag", "/a/b?c",
                                 withParts("http://u:p@h:8080/", "/a/b", "c", "")},
                    LocationCase{"RelativePathInTheFolder", "http://H/dir/page", "next.html",
                                 withParts("http://H/", "/dir/next.html", "", "")},
                    LocationCase{"RelativePathWithoutBasePath", "http://H", "next.html",
                                 withParts("http://H/", "/next.html", "", "")},
                    LocationCase{"Ipv6HostKept", "http://[::1]:81/a", "/b",
                                 withParts("http://[::1]:81/", "/b", "", "")},
                    LocationCase{"QueryOnlyKeepsThePath", "http://H/p?old#frag", "?page=2",
                                 withParts("http://H/", "/p", "page=2", "")},
                    LocationCase{"AnchorOnlyKeepsPathAndQuery", "http://H/p?q", "#top",
                                 withParts("http://H/", "/p", "q", "top")},
                    LocationCase{"NetworkPathKeepsTheScheme", "HTTPS://H/p", "//other:81/x",
                                 parseUri("HTTPS://other:81/x")},
                    LocationCase{"SchemeKeptAsSent", "https://H/p", "HTTP://other/x",
                                 parseUri("HTTP://other/x")}),
    [](const testing::TestParamInfo<LocationCase>& info) { return info.param.name; });

TEST(GetNewLocation, MissingOrEmptyLocationRaises) {
    HttpHeaders none;
    EXPECT_THAT(raisedBy([&] { scraper::fetch::getNewLocation(parseUri("http://H/"), none); }),
                ErrorIs("ProtocolError", "location header expected"));
    HttpHeaders empty;
    empty.add("Location", "");
    EXPECT_THAT(raisedBy([&] { scraper::fetch::getNewLocation(parseUri("http://H/"), empty); }),
                ErrorIs("ProtocolError", "location header expected"));
}

} // namespace
