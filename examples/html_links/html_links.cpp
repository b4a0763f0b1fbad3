// Reads an HTML page on standard input and prints one line per `a` element, in document order:
// the value of its href attribute, or its text form when it has none.
#include "base/error.h"
#include "html/html_parser.h"
#include "tree/text_form.h"
#include "tree/xml_node.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::optional<std::string_view> href(const tree::XmlNode& link) {
    for (tree::StringTable::Pair pair : link.attrsView())
        if (pair.key == "href")
            return pair.value;
    return std::nullopt;
}

} // namespace

int main() {
    try {
        tree::XmlNode root = html::parseHtml(std::cin);
        for (const tree::XmlNode& link : tree::findAll(root, "a")) {
            std::optional<std::string_view> target = href(link);
            std::cout << (target ? std::string(*target) : tree::toText(link)) << '\n';
        }
    } catch (const base::Error& error) {
        std::cerr << "html_links: " << error.message() << " [" << error.kind() << "]\n";
        return 1;
    }
    return 0;
}
