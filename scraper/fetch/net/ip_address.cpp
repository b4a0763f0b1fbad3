// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/net/ip_address.h"

#include "scraper/base/ascii.h"

#include <algorithm>
#include <cstddef>

namespace scraper::fetch {
namespace {

// Classifies a host by its text alone, with no lookup and no state kept between calls. A colon
// sends the text to the IPv6 check, and anything else goes to the IPv4 check. The IPv6 check
// splits at "::" and counts the groups on either side, handing a dotted tail back to the IPv4
// check.
bool isHexDigit(char c) {
    return base::hexDigitValue(static_cast<unsigned char>(c)) >= 0;
}

bool isIpv4Address(std::string_view text) {
    int groups = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        int value = 0;
        while (i < text.size() && base::isDigit(text[i])) {
            value = value * 10 + (text[i] - '0');
            // Checked at each digit, so value never passes 2559 and a long run of digits cannot
            // overflow it.
            if (value > 255)
                return false;
            ++i;
        }
        std::size_t length = i - start;
        // "0" passes, "04" does not; a length of 0 catches "1..3.4".
        if (length == 0 || (length > 1 && text[start] == '0'))
            return false;
        ++groups;
        if (i == text.size())
            return groups == 4;
        if (text[i] != '.' || groups == 4)
            return false;
        ++i;
    }
}

// Counts the groups of a ":"-separated run of hex groups, whose last part may be an IPv4 address
// when ipv4Tail is set. False when the run is malformed; an empty run has no groups.
bool countIpv6Groups(std::string_view run, bool ipv4Tail, int& groups) {
    groups = 0;
    if (run.empty())
        return true;
    while (true) {
        std::size_t colon = run.find(':');
        std::string_view part = run.substr(0, colon);
        if (colon == std::string_view::npos && ipv4Tail && part.find('.') != part.npos) {
            if (!isIpv4Address(part))
                return false;
            groups += 2;
            return true;
        }
        if (part.empty() || part.size() > 4 || !std::all_of(part.begin(), part.end(), isHexDigit))
            return false;
        ++groups;
        if (colon == std::string_view::npos)
            return true;
        run.remove_prefix(colon + 1);
    }
}

bool isIpv6Address(std::string_view text) {
    std::size_t gap = text.find("::");
    int groups = 0;
    if (gap == std::string_view::npos)
        return countIpv6Groups(text, true, groups) && groups == 8;
    // Searching from gap + 1 also finds an overlapping pair, so ":::1" fails.
    if (text.find("::", gap + 1) != std::string_view::npos)
        return false;
    int before = 0;
    int after = 0;
    // "::" stands for at least one group, hence 7: "1:2:3:4:5:6:7::" passes, and one more group
    // after it fails.
    return countIpv6Groups(text.substr(0, gap), false, before) &&
           countIpv6Groups(text.substr(gap + 2), true, after) && before + after <= 7;
}

} // namespace

bool isIpAddress(std::string_view host) {
    if (host.empty())
        return false;
    if (host.find(':') == std::string_view::npos)
        return isIpv4Address(host);
    return isIpv6Address(host);
}

} // namespace scraper::fetch
