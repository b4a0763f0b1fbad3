// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/http/uri.h"

#include "scraper/base/ascii.h"

#include <optional>

namespace scraper::fetch {
namespace {

bool isSchemeChar(char c) {
    return base::isAsciiLower(c) || base::isAsciiUpper(c) || base::isDigit(c) || c == '+' ||
           c == '-' || c == '.';
}

// Host, port and user fields of an authority. Inside brackets a ":" belongs to the host. A
// further ":" after the one that starts the port stays in the port text, so that "h:80:90" gives
// the port "80:90", which the client rejects, rather than another number. Each "@" starts the
// host part anew, brackets included: a bracket before the last "@" is part of the user fields,
// so that "[::1]@h" names the host "h", not an IPv6 literal.
void parseAuthority(std::string_view authority, Uri& uri) {
    bool inPort = false;
    bool inBrackets = false;
    for (char c : authority) {
        switch (c) {
        case '@':
            uri.username = std::move(uri.hostname);
            uri.password = std::move(uri.port);
            uri.hostname.clear();
            uri.port.clear();
            inPort = false;
            inBrackets = false;
            uri.isIpv6 = false;
            break;
        case ':':
            if (inBrackets || inPort)
                (inPort ? uri.port : uri.hostname) += c;
            else
                inPort = true;
            break;
        case '[':
            inBrackets = true;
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

// What a reference without scheme and authority holds: a path, then a query when there is a "?",
// then an anchor after "#".
struct RelativeParts {
    std::string_view path;
    std::optional<std::string_view> query;
    std::string_view anchor;
};

RelativeParts splitRelative(std::string_view text) {
    RelativeParts parts;
    std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        parts.anchor = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    std::size_t question = text.find('?');
    if (question != std::string_view::npos) {
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    parts.path = text;
    return parts;
}

// Path, then query after "?", then anchor after "#", from the given text onwards.
void parsePathPart(std::string_view rest, Uri& uri) {
    RelativeParts parts = splitRelative(rest);
    uri.path = parts.path;
    if (base::equalsIgnoringCase(uri.scheme, "mailto")) {
        parseAuthority(uri.path, uri);
        uri.path.clear();
    }
    uri.query = parts.query.value_or(std::string_view{});
    uri.anchor = parts.anchor;
}

// Drops the last segment of an output path and the "/" before it.
void dropLastSegment(std::string& out) {
    std::size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
}

// A relative path appended to the folder of the base path; a base with an authority but no path
// stands for "/".
std::string mergePaths(const Uri& base, std::string_view path) {
    std::string merged;
    if (!base.opaque && base.path.empty()) {
        merged = "/";
    } else {
        std::size_t slash = base.path.rfind('/');
        if (slash != std::string::npos)
            merged.assign(base.path, 0, slash + 1);
    }
    merged.append(path);
    return merged;
}

} // namespace

std::string removeDotSegments(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    // Each step takes bytes off the front of the input; dropping a segment only takes back bytes
    // that an earlier step put out, so the whole is linear in the path's length.
    while (!path.empty()) {
        if (path.starts_with("../")) {
            path.remove_prefix(3);
        } else if (path.starts_with("./") || path.starts_with("/./")) {
            // "./" goes; "/./" becomes "/".
            path.remove_prefix(2);
        } else if (path == "/.") {
            out += '/';
            break;
        } else if (path.starts_with("/../")) {
            path.remove_prefix(3);
            dropLastSegment(out);
        } else if (path == "/..") {
            dropLastSegment(out);
            out += '/';
            break;
        } else if (path == "." || path == "..") {
            break;
        } else {
            std::size_t end = path.find('/', 1);
            if (end == std::string_view::npos)
                end = path.size();
            out += path.substr(0, end);
            path.remove_prefix(end);
        }
    }
    return out;
}

Uri resolveReference(const Uri& base, std::string_view reference) {
    Uri parsed = parseUri(reference);
    // "http:g" after an http URL is read as the relative "g", as browsers read it.
    bool sameSchemeWithoutHost = !parsed.scheme.empty() && parsed.opaque &&
                                 base::equalsIgnoringCase(parsed.scheme, base.scheme);
    if (!parsed.scheme.empty() && !sameSchemeWithoutHost) {
        parsed.path = removeDotSegments(parsed.path);
        return parsed;
    }
    if (parsed.scheme.empty() && reference.starts_with("//")) {
        parsed.scheme = base.scheme;
        parsed.path = removeDotSegments(parsed.path);
        return parsed;
    }
    if (sameSchemeWithoutHost)
        reference.remove_prefix(parsed.scheme.size() + 1);
    RelativeParts parts = splitRelative(reference);
    Uri target = base;
    target.anchor = parts.anchor;
    if (parts.path.empty()) {
        if (parts.query)
            target.query = *parts.query;
        return target;
    }
    target.query = parts.query.value_or(std::string_view{});
    target.path = removeDotSegments(parts.path.starts_with('/') ? std::string(parts.path)
                                                                : mergePaths(base, parts.path));
    return target;
}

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
    parsePathPart(authorityEnd == std::string_view::npos ? std::string_view{}
                                                         : rest.substr(authorityEnd),
                  uri);
    return uri;
}

} // namespace scraper::fetch
