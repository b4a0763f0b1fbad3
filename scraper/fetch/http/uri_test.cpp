// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "scraper/fetch/http/uri.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using scraper::base::test::PrintTo;

using scraper::fetch::parseUri;
using scraper::fetch::Uri;

struct UriCase {
    std::string name;
    std::string text;
    Uri expected;
};

Uri make(std::string scheme, std::string username, std::string password, std::string hostname,
         std::string port, std::string path, std::string query, std::string anchor,
         bool opaque = false, bool isIpv6 = false) {
    return Uri{std::move(scheme),
               std::move(username),
               std::move(password),
               std::move(hostname),
               std::move(port),
               std::move(path),
               std::move(query),
               std::move(anchor),
               opaque,
               isIpv6};
}

class ParseUriTest : public testing::TestWithParam<UriCase> {};

TEST_P(ParseUriTest, SplitsIntoParts) {
    const UriCase& c = GetParam();
    Uri got = parseUri(c.text);
    EXPECT_EQ(got.scheme, c.expected.scheme);
    EXPECT_EQ(got.username, c.expected.username);
    EXPECT_EQ(got.password, c.expected.password);
    EXPECT_EQ(got.hostname, c.expected.hostname);
    EXPECT_EQ(got.port, c.expected.port);
    EXPECT_EQ(got.path, c.expected.path);
    EXPECT_EQ(got.query, c.expected.query);
    EXPECT_EQ(got.anchor, c.expected.anchor);
    EXPECT_EQ(got.opaque, c.expected.opaque);
    EXPECT_EQ(got.isIpv6, c.expected.isIpv6);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Examples, ParseUriTest,
    testing::Values(
        UriCase{"AllParts", "http://h:8080/a/b?x=1#f",
                make("http", "", "", "h", "8080", "/a/b", "x=1", "f")},
        UriCase{"HostOnly", "http://H", make("http", "", "", "H", "", "", "", "")},
        UriCase{"NoSchemeIsPath", "h/x", make("", "", "", "", "", "h/x", "", "")},
        UriCase{"HostPortWithoutSlashesIsOpaque", "h:8080",
                make("h", "", "", "", "", "8080", "", "", true)},
        UriCase{"Empty", "", make("", "", "", "", "", "", "", "")},
        UriCase{"DomainWithoutScheme", "example.com/page",
                make("", "", "", "", "", "example.com/page", "", "")},
        UriCase{"AbsolutePath", "/a/b?c#d", make("", "", "", "", "", "/a/b", "c", "d")},
        UriCase{"NetworkPath", "//h/p", make("", "", "", "h", "", "/p", "", "")},
        UriCase{"QueryOnly", "?page=2", make("", "", "", "", "", "", "page=2", "")},
        UriCase{"AnchorOnly", "#top", make("", "", "", "", "", "", "", "top")},
        UriCase{"SchemeKeepsCase", "HTTPS://H/", make("HTTPS", "", "", "H", "", "/", "", "")},
        UriCase{"Ipv6WithPort", "http://[::1]:8080/x",
                make("http", "", "", "::1", "8080", "/x", "", "", false, true)},
        UriCase{"UserAndPassword", "http://u:p@h:81/x",
                make("http", "u", "p", "h", "81", "/x", "", "")},
        UriCase{"SecondAtMovesHostAgain", "http://a@b@c/",
                make("http", "b", "", "c", "", "/", "", "")},
        UriCase{"QueryWithoutPath", "http://h?x", make("http", "", "", "h", "", "", "x", "")},
        UriCase{"AnchorBeforeQuestionMark", "http://h/p#a?b",
                make("http", "", "", "h", "", "/p", "", "a?b")},
        UriCase{"QueryKeepsQuestionMarks", "http://h/p?a?b#c",
                make("http", "", "", "h", "", "/p", "a?b", "c")},
        UriCase{"NoDecoding", "http://h/%41%20?q=%2F",
                make("http", "", "", "h", "", "/%41%20", "q=%2F", "")},
        UriCase{"MailtoPathIsAuthority", "MailTo:joe@example.org",
                make("MailTo", "joe", "", "example.org", "", "", "", "", true)},
        UriCase{"RelativeFile", "next.html", make("", "", "", "", "", "next.html", "", "")},
        // A second ":" stays in the port text, for the client to reject.
        UriCase{"SecondColonStaysInPort", "http://h:80:90/",
                make("http", "", "", "h", "80:90", "/", "", "")},
        UriCase{"LeadingZeroAfterSecondColon", "http://h:28:080/",
                make("http", "", "", "h", "28:080", "/", "", "")},
        UriCase{"Ipv6WithoutBrackets", "http://::1:80/",
                make("http", "", "", "", ":1:80", "/", "", "")},
        UriCase{"Ipv6InBrackets", "http://[::1]:80/",
                make("http", "", "", "::1", "80", "/", "", "", false, true)},
        UriCase{"ColonAfterBrackets", "http://[::1]:80:1/",
                make("http", "", "", "::1", "80:1", "/", "", "", false, true)},
        UriCase{"EmptyPort", "http://h:/", make("http", "", "", "h", "", "/", "", "")},
        UriCase{"UserOnly", "http://a@h:80/", make("http", "a", "", "h", "80", "/", "", "")},
        UriCase{"SecondColonAfterUserFields", "http://u:p@h:80:90/",
                make("http", "u", "p", "h", "80:90", "/", "", "")},
        UriCase{"ZeroBytesKept", "http://h/a\0b"s,
                make("http", "", "", "h", "", "/a\0b"s, "", "")}),
    [](const testing::TestParamInfo<UriCase>& info) { return info.param.name; });

// Only the host part after the last "@" is the host: brackets, colons and "@" before it belong to
// the user fields and set no IPv6 flag, so that the Host line and the connection name one host.
INSTANTIATE_TEST_SUITE_P(
    UserParts, ParseUriTest,
    testing::Values(UriCase{"BracketedUserBeforeHost", "http://[::1]@127.0.0.2:18304/p",
                            make("http", "::1", "", "127.0.0.2", "18304", "/p", "", "")},
                    UriCase{"BracketedUserAndPassword", "http://[u:v]:w@h/",
                            make("http", "u:v", "w", "h", "", "/", "", "")},
                    UriCase{"BracketedPassword", "http://u:[p]@h:80/",
                            make("http", "u", "p", "h", "80", "/", "", "")},
                    UriCase{"UnclosedBracketInUser", "http://[u@h:80/",
                            make("http", "u", "", "h", "80", "/", "", "")},
                    UriCase{"UnclosedBracketInPassword", "http://u:[p@h:80/",
                            make("http", "u", "p", "h", "80", "/", "", "")},
                    UriCase{"AtInsideBrackets", "http://[::1@h]:80/",
                            make("http", "::1", "", "h", "80", "/", "", "")},
                    UriCase{"BracketsBetweenTwoAts", "http://a@[b]@c/",
                            make("http", "b", "", "c", "", "/", "", "")},
                    UriCase{"ColonsInPassword", "http://u:p:q@h/",
                            make("http", "u", "p:q", "h", "", "/", "", "")},
                    UriCase{"Ipv6HostAfterUser", "http://u:p@[::1]:80/",
                            make("http", "u", "p", "::1", "80", "/", "", "", false, true)},
                    UriCase{"Ipv6HostAfterBracketedUser", "http://[::2]@[::1]:80/",
                            make("http", "::2", "", "::1", "80", "/", "", "", false, true)},
                    UriCase{"Ipv6HostAfterTwoAts", "http://a@b:c@[::1]/",
                            make("http", "b", "c", "::1", "", "/", "", "", false, true)}),
    [](const testing::TestParamInfo<UriCase>& info) { return info.param.name; });

} // namespace
