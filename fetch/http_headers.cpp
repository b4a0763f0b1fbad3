/*
 * Keeps the header table's keys in one normal form, so that lookups ignore ASCII case without a
 * special map comparison. Every method that takes a key passes it through normalize first, which
 * picks lowercase or title case from titleCase_.
 */
#include "fetch/http_headers.h"

#include <utility>

namespace fetch {
namespace {

// Tests the ASCII range alone, so neither the locale nor a negative char matters, as they would
// with std::tolower.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::string toLowerAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = lowerAscii(c);
    return result;
}

std::string toTitleCase(std::string_view key) {
    std::string result(key);
    bool upper = true;
    for (char& c : result) {
        c = upper ? upperAscii(c) : lowerAscii(c);
        // Set again for each character: in "x--y" the second '-' has no upper case, stays as it is
        // and raises the flag for y, which gives "X--Y".
        upper = c == '-';
    }
    return result;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

std::string HttpHeaders::normalize(std::string_view key) const {
    return titleCase_ ? toTitleCase(key) : toLowerAscii(key);
}

bool HttpHeaders::hasKey(std::string_view key) const {
    return table_.contains(normalize(key));
}

void HttpHeaders::set(std::string_view key, std::string value) {
    std::vector<std::string>& values = table_[normalize(key)];
    values.clear();
    values.push_back(std::move(value));
}

void HttpHeaders::add(std::string_view key, std::string value) {
    table_[normalize(key)].push_back(std::move(value));
}

std::vector<std::string> HttpHeaders::getOrDefault(std::string_view key,
                                                   std::vector<std::string> defaultValues) const {
    auto found = table_.find(normalize(key));
    return found == table_.end() ? std::move(defaultValues) : found->second;
}

std::string_view HttpHeaders::firstValue(std::string_view key) const {
    auto found = table_.find(normalize(key));
    // front() needs a non-empty list, which holds because set and add both push a value right
    // after operator[] creates the key.
    return found == table_.end() ? std::string_view{} : std::string_view{found->second.front()};
}

void HttpHeaders::del(std::string_view key) {
    table_.erase(normalize(key));
}

std::shared_ptr<HttpHeaders> newHttpHeaders(bool titleCase) {
    return std::make_shared<HttpHeaders>(titleCase);
}

} // namespace fetch
