// SPDX-License-Identifier: Apache-2.0
// The URL record and its parser, as the HTTP client reads a typed or received address.
#pragma once

#include "scraper/base/export.h"

#include <string>
#include <string_view>

namespace scraper::fetch {

// The parts of a URL, exactly as they stand in its text: no percent-decoding, no case folding,
// no validation. The brackets of an IPv6 literal are not part of hostname; isIpv6 records them.
struct Uri {
    std::string scheme;
    std::string username;
    std::string password;
    std::string hostname;
    std::string port;
    std::string path;
    std::string query;
    std::string anchor;
    bool opaque = false; // a scheme followed by something other than "//", as in "h:8080"
    bool isIpv6 = false; // the host part (after the last "@") held a bracketed literal

    bool operator==(const Uri&) const = default;
};

// Splits a URL text into its parts. Never fails: a text that names no scheme gives a record
// with an empty scheme, which the client rejects when it sends a request.
//   "http://h:8080/a/b?x=1#f" -> scheme "http", hostname "h", port "8080", path "/a/b",
//                                 query "x=1", anchor "f"
//   "h/x"                      -> path "h/x" only
//   "h:8080"                   -> scheme "h", opaque, path "8080"
// A "@" in the authority moves what was read before it into username and password; only what
// follows the last "@" is the host part, so a bracket before it sets no isIpv6:
//   "http://[::1]@127.0.0.2:80/" -> username "::1", hostname "127.0.0.2", port "80", no isIpv6
SCRAPER_API Uri parseUri(std::string_view text);

// The URL a reference names when read against base, as a browser follows a link or a redirect:
// a reference with its own scheme and host stands alone; "//host/p" takes base's scheme; "/p"
// base's scheme and authority; "p" is read in base's folder; "?q" keeps base's path and "#a"
// its path and query. The path's "." and ".." segments are resolved in every case:
//   base "http://a/b/c/d;p?q": "g" -> "http://a/b/c/g", "../g" -> "http://a/b/g",
//                              "?y" -> "http://a/b/c/d;p?y", "//g" -> "http://g"
// "http:g" against an http base is read as "g". Never fails.
SCRAPER_API Uri resolveReference(const Uri& base, std::string_view reference);

// The path without its "." and ".." segments: "/a/b/../c/./d" -> "/a/c/d". A ".." above the
// root is dropped: "/../g" -> "/g".
SCRAPER_API std::string removeDotSegments(std::string_view path);

} // namespace scraper::fetch
