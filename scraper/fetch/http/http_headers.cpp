// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/http/http_headers.h"

#include "scraper/base/ascii.h"

namespace scraper::fetch {
namespace {

// Reads a packed value's length at `at`; returns where its bytes start.
const char* readLength(const char* at, std::size_t& length) {
    length = 0;
    // No end pointer is checked: the loop stops only at a byte below 0x80, which append() writes
    // last in every length.
    for (unsigned shift = 0;; shift += 7) {
        auto group = static_cast<unsigned char>(*at++);
        // Bytes 0xAC 0x02 give 0x2C, then 2 << 7 = 256 on top: a length of 300.
        length |= static_cast<std::size_t>(group & 0x7f) << shift;
        if (group < 0x80)
            return at;
    }
}

} // namespace

std::string_view HeaderValues::Iterator::operator*() const {
    std::size_t length = 0;
    const char* bytes = readLength(at_, length);
    return {bytes, length};
}

HeaderValues::Iterator& HeaderValues::Iterator::operator++() {
    std::size_t length = 0;
    at_ = readLength(at_, length) + length;
    return *this;
}

HeaderValues::Iterator HeaderValues::Iterator::operator++(int) {
    Iterator before = *this;
    ++*this;
    return before;
}

void HeaderValues::append(std::string_view value) {
    std::size_t length = value.size();
    // A length of 300 leaves as 0xAC, then 0x02. An empty value skips the loop and still writes
    // one zero byte, so it counts as a value in the list.
    while (length >= 0x80) {
        packed_ += static_cast<char>((length & 0x7f) | 0x80);
        length >>= 7;
    }
    packed_ += static_cast<char>(length);
    packed_ += value;
}

void HeaderValues::assign(std::string_view value) {
    packed_.clear();
    append(value);
}

std::string toTitleCase(std::string_view key) {
    std::string result(key);
    bool upper = true;
    for (char& c : result) {
        c = upper ? base::toUpperAscii(c) : base::toLowerAscii(c);
        // Decided from the character just handled, so a run of "-" keeps the flag set for the next
        // one.
        upper = c == '-';
    }
    return result;
}

// Every store, lookup and deletion passes its key through here, so spellings that differ only in
// ASCII case meet at one entry.
std::string HttpHeaders::normalize(std::string_view key) const {
    if (titleCase_)
        return toTitleCase(key);
    std::string lower(key);
    base::lowerAsciiInPlace(lower);
    return lower;
}

bool HttpHeaders::hasKey(std::string_view key) const {
    return table_.contains(normalize(key));
}

void HttpHeaders::set(std::string_view key, std::string_view value) {
    // A new key starts with an empty list, filled in the same statement; firstValue() relies on no
    // entry staying empty.
    table_[normalize(key)].assign(value);
}

void HttpHeaders::add(std::string_view key, std::string_view value) {
    table_[normalize(key)].append(value);
}

std::vector<std::string> HttpHeaders::getOrDefault(std::string_view key,
                                                   std::vector<std::string> defaultValues) const {
    auto found = table_.find(normalize(key));
    if (found == table_.end())
        return defaultValues;
    // Copies each value out, so the result outlives later changes to the table.
    return std::vector<std::string>(found->second.begin(), found->second.end());
}

std::string_view HttpHeaders::firstValue(std::string_view key) const {
    auto found = table_.find(normalize(key));
    // An absent key and an empty first value look alike here; hasKey() or values() tells them
    // apart.
    return found == table_.end() ? std::string_view{} : found->second.front();
}

const HeaderValues* HttpHeaders::values(std::string_view key) const {
    auto found = table_.find(normalize(key));
    // The pointer survives adding or deleting other keys, since map entries do not move.
    return found == table_.end() ? nullptr : &found->second;
}

void HttpHeaders::del(std::string_view key) {
    table_.erase(normalize(key));
}

std::shared_ptr<HttpHeaders> newHttpHeaders(bool titleCase) {
    return std::make_shared<HttpHeaders>(titleCase);
}

} // namespace scraper::fetch
