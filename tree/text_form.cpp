/*
 * Appends the parts of a node's text form to a string that the caller owns.
 */
#include "tree/text_form.h"

namespace tree {

std::string toText(const XmlNode& node) {
    std::string result;
    add(result, node);
    return result;
}

void add(std::string&, const XmlNode&, int, int, bool) {}

// The line feed precedes the spaces; count must not be negative, since the cast would make it
// huge.
void addIndent(std::string& result, int count, bool breakLines) {
    if (breakLines)
        result += '\n';
    result.append(static_cast<std::size_t>(count), ' ');
}

bool noWhitespace(const XmlNode&) {
    return false;
}

void addEscaped(std::string&, std::string_view) {}
void addEscapedAttr(std::string&, std::string_view) {}

} // namespace tree
