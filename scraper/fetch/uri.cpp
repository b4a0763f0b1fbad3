// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/uri.h"

#include "scraper/base/ascii.h"

namespace scraper::fetch {
namespace {

bool isSchemeChar(char c) {
    return base::isAsciiLower(c) || base::isAsciiUpper(c) || base::isDigit(c) || c == '+' ||
           c == '-' || c == '.';
}

// Host, port and user fields of an authority. Inside brackets a ":" belongs to the host.
void parseAuthority(std::string_view authority, Uri& uri) {
    bool inPort = false;
    bool inBrackets = false;
    for (char c : authority) {
        switch (c) {
        // Until an "@" is seen, user info is collected as if it were host and port: in
        // "bob:pw@host:80", "bob" and "pw" move over here and collecting starts afresh with
        // "host".
        case '@':
            uri.username = std::move(uri.hostname);
            uri.password = std::move(uri.port);
            uri.hostname.clear();
            uri.port.clear();
            inPort = false;
            break;
        case ':':
            if (inBrackets)
                uri.hostname += c;
            else
                inPort = true;
            break;
        case '[':
            inBrackets = true;
            // The brackets themselves are dropped, so "[::1]:80" gives hostname "::1" and port
            // "80"; this flag keeps the difference.
            uri.isIpv6 = true;
            break;
        case ']':
            inBrackets = false;
            break;
        default:
            (inPort ? uri.port : uri.hostname) += c;
            break;
        }
    }
}

// Path, then query after "?", then anchor after "#", from the given text onwards.
void parsePathPart(std::string_view rest, Uri& uri) {
    std::size_t end = rest.find_first_of("?#");
    uri.path = rest.substr(0, end);
    // Needs uri.scheme set beforehand. The view of uri.path stays valid because parseAuthority
    // doesn't touch the path.
    if (base::equalsIgnoringCase(uri.scheme, "mailto")) {
        parseAuthority(uri.path, uri);
        uri.path.clear();
    }
    if (end == std::string_view::npos)
        return;
    // Whichever mark comes first decides: after a "#", a later "?" is part of the anchor.
    if (rest[end] == '?') {
        std::size_t hash = rest.find('#', end + 1);
        // For "/a?b=1#c", end is 2 and hash is 6, so 3 characters are taken: "b=1".
        uri.query = rest.substr(end + 1, hash == std::string_view::npos ? hash : hash - end - 1);
        end = hash;
        if (end == std::string_view::npos)
            return;
    }
    uri.anchor = rest.substr(end + 1);
}

} // namespace

Uri parseUri(std::string_view text) {
    Uri uri;
    bool startsWithSlashes = text.starts_with("//");
    if (text.starts_with('/') && !startsWithSlashes) {
        parsePathPart(text, uri);
        return uri;
    }
    std::size_t i = 0;
    while (i < text.size() && isSchemeChar(text[i]))
        ++i;
    if (i < text.size() && text[i] == ':') {
        uri.scheme = text.substr(0, i);
        ++i;
    } else if (startsWithSlashes) {
        i = 0;
    } else {
        // No scheme was found, so the characters scanned above belong to the path: "img/a.png" is
        // passed on whole.
        parsePathPart(text, uri);
        return uri;
    }
    std::string_view rest = text.substr(i);
    if (!rest.starts_with("//")) {
        uri.opaque = true;
        parsePathPart(rest, uri);
        return uri;
    }
    rest.remove_prefix(2);
    std::size_t authorityEnd = rest.find_first_of("/?#");
    parseAuthority(rest.substr(0, authorityEnd), uri);
    // substr would throw std::out_of_range for npos, so a text ending with its authority passes an
    // empty rest.
    parsePathPart(authorityEnd == std::string_view::npos ? std::string_view{}
                                                         : rest.substr(authorityEnd),
                  uri);
    return uri;
}

} // namespace scraper::fetch
