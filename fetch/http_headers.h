// The header table of requests and responses: a key maps to a non-empty list of values.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fetch {

// Keys are stored and looked up lowercased (ASCII), so "Content-Length" finds a key received as
// "content-LENGTH"; in title-case mode they are stored as toTitleCase gives them instead.
// Iteration runs over the stored keys in ascending byte order, each with its values in the
// order they were added.
class HttpHeaders {
public:
    using Table = std::map<std::string, std::vector<std::string>, std::less<>>;

    explicit HttpHeaders(bool titleCase = false) : titleCase_(titleCase) {}

    bool hasKey(std::string_view key) const;

    // Replaces the key's list with the one value (the table's "[]=").
    void set(std::string_view key, std::string value);

    // Appends the value to the key's list, creating the key when it is new.
    void add(std::string_view key, std::string value);

    // The key's list, or the given default when the key is absent.
    std::vector<std::string> getOrDefault(std::string_view key,
                                          std::vector<std::string> defaultValues = {}) const;

    // The first value of the key's list, or "" when the key is absent. The view stays valid
    // until the key is changed or deleted.
    std::string_view firstValue(std::string_view key) const;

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

// A new empty table, shared between its maker and the client it is handed to.
std::shared_ptr<HttpHeaders> newHttpHeaders(bool titleCase = false);

// "content-LENGTH" -> "Content-Length": the first character and every character after a "-"
// upper-case, all others lower-case (ASCII only).
std::string toTitleCase(std::string_view key);

// ASCII lowercase copy; other bytes are kept.
std::string toLowerAscii(std::string_view text);

// Whether two texts are equal when ASCII letters are compared without case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

} // namespace fetch
