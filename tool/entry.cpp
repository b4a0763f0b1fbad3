// SPDX-License-Identifier: Apache-2.0
#include "tool/entry.h"

#include "scraper/base/ascii.h"

namespace scraper::tool {

// Builds the printed form of a search record. entryText writes the labels as they are and hands
// each value to addQuoted, which sends bytes below 128 through addEscapedChar and copies the
// others. The helpers append to the string they are given, so one result grows through all the
// calls.
void addEscapedChar(std::string& result, unsigned char c) {
    auto hex = [&] {
        result += "\\x";
        result += base::upperHexDigit(c >> 4);
        result += base::upperHexDigit(c);
    };
    switch (c) {
    case 0x07:
        result += "\\a";
        return;
    case 0x08:
        result += "\\b";
        return;
    case 0x09:
        result += "\\t";
        return;
    case 0x0A:
        result += "\\n";
        return;
    case 0x0B:
        result += "\\v";
        return;
    case 0x0C:
        result += "\\f";
        return;
    case 0x0D:
        result += "\\r";
        return;
    case 0x1B:
        result += "\\e";
        return;
    case '"':
        result += "\\\"";
        return;
    case '\'':
        result += "\\'";
        return;
    case '\\':
        result += "\\\\";
        return;
    default:
        break;
    }
    // Controls without a short name end up here: 0x1F becomes \x1F, its digits taken from 1 and
    // from the low four bits.
    if (c < 0x20 || c == 0x7F)
        hex();
    else
        result += static_cast<char>(c);
}

void addQuoted(std::string& result, std::string_view text) {
    result += '"';
    for (char ch : text) {
        // char may be signed, and 0xC3 would then be negative and miss the test for 128.
        auto c = static_cast<unsigned char>(ch);
        if (c >= 128)
            result += ch;
        else
            addEscapedChar(result, c);
    }
    result += '"';
}

std::string entryText(const Entry& entry) {
    struct Field {
        std::string_view label;
        const std::string& value;
    };
    const Field fields[] = {{"name", entry.name},
                            {"html_tag", entry.html_tag},
                            {"html_context_tag", entry.html_context_tag},
                            {"contains_string", entry.contains_string},
                            {"attrs", entry.attrs}};
    std::string result = "(";
    for (const Field& field : fields) {
        // A size above 1 means a field already follows the opening parenthesis.
        if (result.size() > 1)
            result += ", ";
        result += field.label;
        result += ": ";
        addQuoted(result, field.value);
    }
    result += ')';
    return result;
}

} // namespace scraper::tool
