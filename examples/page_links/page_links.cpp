// SPDX-License-Identifier: Apache-2.0
// Fetches a page and lists its links: page_links URL fetches URL (following up to three
// redirects, each wait limited to 5 s and the whole request to 20 s), reads the body as HTML and
// prints the href of every a element, in any letter case, one per line. A failure prints the
// error and ends with status 1.
#include <scraper/base/error.h>
#include <scraper/fetch/http_client.h>
#include <scraper/html/html_parser.h>
#include <scraper/tree/xml_node.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: page_links URL\n";
        return 2;
    }
    using namespace std::chrono_literals;
    try {
        scraper::fetch::HttpClient client({
            .maxRedirects = 3,
            .timeLimit = 5s,         // each wait: resolving, connecting, each read and write
            .requestTimeLimit = 20s, // the whole call, over every redirect
        });
        // The body with its content coding (gzip, deflate) undone, within the decoding budget;
        // a final status from 400 to 599 raises HttpRequestError.
        std::string page = client.getContent(argv[1]);
        // The page is handed over: the reader gives back its memory as it goes, and long texts
        // of the tree refer to its bytes instead of copying them.
        scraper::tree::XmlNode root =
            scraper::html::parseHtmlPage(std::move(page), {.shareRepeats = true});
        for (const scraper::tree::XmlNode& link : scraper::tree::findAll(root, "a")) {
            if (std::optional<std::string_view> href = link.attributeIgnoringCase("href"))
                std::cout << *href << '\n';
        }
    } catch (const scraper::base::Error& error) {
        std::cerr << "page_links: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
