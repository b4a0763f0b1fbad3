// SPDX-License-Identifier: Apache-2.0
// Reads several local HTML files at once: thread_pages FILE... parses each file on a thread of
// its own, hands each tree back to the main thread through a std::future, and prints
// "<file>: <count> links" for each, in the order given. A file that cannot be read prints
// "<file>: cannot read" and makes the status 1.
#include <scraper/html/html_parser.h>
#include <scraper/tree/xml_node.h>

#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Runs on a worker thread. The tree it returns is made there and handed over whole: the worker
// keeps no reference to any of its nodes.
std::optional<scraper::tree::XmlNode> parseFile(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    if (!file)
        return std::nullopt;
    return scraper::html::parseHtml(file);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names(argv + 1, argv + argc);
    std::vector<std::future<std::optional<scraper::tree::XmlNode>>> trees;
    for (const std::string& name : names)
        trees.push_back(std::async(std::launch::async, parseFile, name));
    int status = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // get() orders the worker's writes before this thread's reads: from here on the tree is
        // this thread's, and it is released here (its nodes go back to the worker's pool).
        std::optional<scraper::tree::XmlNode> root = trees[i].get();
        if (!root) {
            std::cout << names[i] << ": cannot read\n";
            status = 1;
            continue;
        }
        std::cout << names[i] << ": " << scraper::tree::findAll(*root, "a").size() << " links\n";
    }
    return status;
}
