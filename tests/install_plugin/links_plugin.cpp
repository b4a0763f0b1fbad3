// SPDX-License-Identifier: Apache-2.0
// A plugin: counts the a elements of a page, and reports why a TLS context with a given CA file
// cannot be made. Exercises what a shared object needs of the libraries: the tree's per-thread
// table (a client value too wide for the node), errors thrown and caught inside the plugin, and
// the TLS options written with designated initializers.
#include <scraper/base/error.h>
#include <scraper/fetch/net/tls_context.h>
#include <scraper/fetch/net/tls_library.h>
#include <scraper/html/html_parser.h>
#include <scraper/tree/xml_node.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" __attribute__((visibility("default"))) long countLinks(const char* page,
                                                                  std::size_t size) {
    scraper::tree::XmlNode root = scraper::html::parseHtml(std::string_view(page, size));
    constexpr std::int64_t wide = std::int64_t{1} << 40;
    long count = 0;
    for (scraper::tree::XmlNode& link : scraper::tree::findAll(root, "a")) {
        link.setClientData(wide);
        count += link.clientData() == wide ? 1 : 0;
    }
    return count;
}

// Writes the error's kind and message into out (at most size bytes, with the ending zero);
// empty when the context is made.
extern "C" __attribute__((visibility("default"))) void caFileFailure(const char* caFile, char* out,
                                                                     std::size_t size) {
    std::string report;
    try {
        scraper::fetch::loadTlsLibrary();
        scraper::fetch::newContext({.caFile = caFile});
    } catch (const scraper::base::Error& error) {
        report = std::string(error.kindName()) + ": " + error.message();
    }
    report.resize(std::min(report.size(), size - 1));
    report.copy(out, report.size());
    out[report.size()] = '\0';
}
