// Reads an HTML page on standard input and prints one line per `a` element, in document order:
// the value of its href attribute, or its text form when it has none.
#include <scraper/base/error.h>
#include <scraper/html/html_parser.h>
#include <scraper/tree/text_form.h>
#include <scraper/tree/xml_node.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::optional<std::string_view> href(const scraper::tree::XmlNode& link) {
    for (scraper::tree::StringTable::Pair pair : link.attrsView())
        if (pair.key == "href")
            return pair.value;
    return std::nullopt;
}

} // namespace

int main() {
    try {
        scraper::tree::XmlNode root = scraper::html::parseHtml(std::cin);
        for (const scraper::tree::XmlNode& link : scraper::tree::findAll(root, "a")) {
            std::optional<std::string_view> target = href(link);
            std::cout << (target ? std::string(*target) : scraper::tree::toText(link)) << '\n';
        }
    } catch (const scraper::base::Error& error) {
        std::cerr << "html_links: " << error.message() << " [" << error.kind() << "]\n";
        return 1;
    }
    return 0;
}
