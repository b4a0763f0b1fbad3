// SPDX-License-Identifier: Apache-2.0
// The header table of requests and responses: a key maps to a non-empty list of values.
#pragma once

#include "scraper/base/ascii.h"
#include "scraper/base/export.h"

#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scraper::fetch {

// The values of one key in the order they were added, packed into one text: each value is its
// length in base 128 (low seven bits first, the top bit set while more follow), then its bytes.
// A value costs its bytes and one to three more, so a head that repeats one name millions of
// times is held in about a byte per line instead of a string object per line.
class SCRAPER_API HeaderValues {
public:
    // Walks the values as views into the packed text; they stay valid until the list changes.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        Iterator() = default;
        std::string_view operator*() const;
        Iterator& operator++();
        Iterator operator++(int);
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        friend class HeaderValues;
        explicit Iterator(const char* at) : at_(at) {}

        const char* at_ = nullptr; // the length of the current value
    };

    Iterator begin() const { return Iterator(packed_.data()); }
    Iterator end() const { return Iterator(packed_.data() + packed_.size()); }
    bool empty() const { return packed_.empty(); }

    // The first value; the list must not be empty.
    std::string_view front() const { return *begin(); }

    void append(std::string_view value);

    // Makes the value the only one.
    void assign(std::string_view value);

private:
    std::string packed_;
};

// Keys are stored and looked up lowercased (ASCII), so "Content-Length" finds a key received as
// "content-LENGTH"; in title-case mode they are stored as toTitleCase gives them instead.
// Iteration runs over the stored keys in ascending byte order, each with its values in the
// order they were added.
class SCRAPER_API HttpHeaders {
public:
    using Table = std::map<std::string, HeaderValues, std::less<>>;

    explicit HttpHeaders(bool titleCase = false) : titleCase_(titleCase) {}

    bool hasKey(std::string_view key) const;

    // Replaces the key's list with the one value (the table's "[]=").
    void set(std::string_view key, std::string_view value);

    // Appends the value to the key's list, creating the key when it is new.
    void add(std::string_view key, std::string_view value);

    // The key's list, or the given default when the key is absent.
    std::vector<std::string> getOrDefault(std::string_view key,
                                          std::vector<std::string> defaultValues = {}) const;

    // The first value of the key's list, or "" when the key is absent. The view stays valid
    // until the key is changed or deleted.
    std::string_view firstValue(std::string_view key) const;

    // The key's values, or null when the key is absent; valid until the key is changed.
    const HeaderValues* values(std::string_view key) const;

    void del(std::string_view key);

    // The number of distinct keys.
    std::size_t len() const { return table_.size(); }

    Table::const_iterator begin() const { return table_.begin(); }
    Table::const_iterator end() const { return table_.end(); }

private:
    std::string normalize(std::string_view key) const;

    bool titleCase_;
    Table table_;
};

// Calls take with each element of a header value read as a comma-separated list, without the
// spaces and tabs around it; empty elements are skipped: "a, ,b\t" gives "a" and "b".
template <class Take> void forEachListElement(std::string_view value, Take&& take) {
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        std::string_view element = value.substr(0, comma);
        std::size_t first = element.find_first_not_of(" \t");
        if (first != std::string_view::npos)
            take(element.substr(first, element.find_last_not_of(" \t") + 1 - first));
        value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
    }
}

// A new empty table, shared between its maker and the client it is handed to.
SCRAPER_API std::shared_ptr<HttpHeaders> newHttpHeaders(bool titleCase = false);

// "content-LENGTH" -> "Content-Length": the first character and every character after a "-"
// upper-case, all others lower-case (ASCII only).
SCRAPER_API std::string toTitleCase(std::string_view key);

} // namespace scraper::fetch
