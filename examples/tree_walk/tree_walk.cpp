// SPDX-License-Identifier: Apache-2.0
// Reads an HTML page from standard input and shows how the reader saw it: the markup problems it
// noted, an outline of the tree (one line per node, indented by depth), and the a elements that
// findAll finds, with their href and their text form. The page is read as markup throughout:
// a link written inside a script string is an element of the tree like any other.
#include <scraper/html/html_parser.h>
#include <scraper/tree/text_form.h>
#include <scraper/tree/xml_node.h>

#include <cstddef>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace tree = scraper::tree;

// One line per node in document order. The walk keeps its own stack, as the library does, so a
// page nested thousands of levels deep needs no deep recursion here either.
void printOutline(const tree::XmlNode& root) {
    // The spans point into the nodes, which stay alive and unchanged during the walk.
    std::vector<std::pair<const tree::XmlNode*, std::size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        std::cout << std::string(2 * depth, ' ');
        if (node->kind() == tree::xnElement) {
            std::cout << node->tag();
            for (const tree::StringTable::Pair& pair : node->attrsView())
                std::cout << ' ' << pair.key << "=\"" << pair.value << '"';
            std::cout << '\n';
            std::span<const tree::XmlNode> children = node->children();
            for (auto child = children.rbegin(); child != children.rend(); ++child)
                stack.emplace_back(&*child, depth + 1);
        } else {
            std::cout << tree::kindName(node->kind()) << " \"" << node->text() << "\"\n";
        }
    }
}

void printLinks(const tree::XmlNode& root) {
    // findAll searches below root: when the page is a lone <a>, the root is that element and
    // the search finds nothing, so check the root itself too.
    std::vector<tree::XmlNode> links;
    if (root.kind() == tree::xnElement && root.tag() == "a")
        links.push_back(root);
    tree::findAll(root, "a", links);
    for (const tree::XmlNode& link : links) {
        std::optional<std::string_view> href = link.attributeIgnoringCase("href");
        std::cout << (href ? *href : "(no href)") << "  " << tree::toText(link) << '\n';
    }
}

} // namespace

int main() {
    std::vector<std::string> problems;
    // The messages name the file given here: "stdin(line, column) Error: ...".
    tree::XmlNode root = scraper::html::parseHtml(std::cin, "stdin", problems);
    for (const std::string& problem : problems)
        std::cout << problem << '\n';
    printOutline(root);
    printLinks(root);
    return 0;
}
