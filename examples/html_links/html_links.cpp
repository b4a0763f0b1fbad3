// SPDX-License-Identifier: Apache-2.0
// Lists the links of a local HTML file: html_links [FILE] reads FILE (standard input when no
// file is given), and prints one line per `a` element in document order: the value of its href
// attribute, however its letters are cased, or the element's text form when it has none.
// Only the HTML reader and the element tree are used; nothing goes to the network.
#include <scraper/base/error.h>
#include <scraper/html/html_parser.h>
#include <scraper/tree/text_form.h>
#include <scraper/tree/xml_node.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace {

void printLinks(const scraper::tree::XmlNode& root) {
    for (const scraper::tree::XmlNode& link : scraper::tree::findAll(root, "a")) {
        // The reader keeps attribute names as written: HREF and Href are links too.
        if (std::optional<std::string_view> target = link.attributeIgnoringCase("href"))
            std::cout << *target << '\n';
        else
            std::cout << scraper::tree::toText(link) << '\n';
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::cerr << "usage: html_links [FILE]\n";
        return 2;
    }
    try {
        if (argc == 1) {
            printLinks(scraper::html::parseHtml(std::cin));
        } else {
            std::ifstream file(argv[1], std::ios::binary);
            if (!file) {
                std::cerr << "html_links: cannot open " << argv[1] << '\n';
                return 1;
            }
            const std::string page((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
            if (file.bad()) {
                std::cerr << "html_links: cannot read " << argv[1] << '\n';
                return 1;
            }
            printLinks(scraper::html::parseHtml(page));
        }
    } catch (const scraper::base::Error& error) {
        std::cerr << "html_links: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
