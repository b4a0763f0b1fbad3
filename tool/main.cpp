// SPDX-License-Identifier: Apache-2.0
// The tool: prompt for a URL, fetch the page, read it into an element tree and print every link
// inside every div. Every failure ends here with the report on standard error and status 1.
#include "scraper/base/error.h"
#include "scraper/base/frame.h"
#include "scraper/base/out_of_memory.h"
#include "scraper/fetch/http/http_headers.h"
#include "scraper/fetch/http_client.h"
#include "scraper/fetch/net/tls_context.h"
#include "scraper/fetch/net/tls_library.h"
#include "scraper/html/html_parser.h"
#include "scraper/tree/xml_node.h"
#include "tool/console.h"
#include "tool/entry.h"
#include "tool/failure_report.h"
#include "tool/scrape.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// A closed standard output or error would be the lowest free descriptor, so the first
// connection would take it and the tool would print the page into the server's connection.
// Holding /dev/null there keeps the lines lost, as on a closed stream, and the socket elsewhere.
void holdClosedOutputs() {
    for (int descriptor : {STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0)
            continue;
        if (null != descriptor) {
            dup2(null, descriptor);
            close(null);
        }
    }
}

// A failure that ends the run waits here until the releases are done; a later one replaces it.
// Running out of memory is reported like any other failure, as the run cannot go on. Output
// that nobody reads any more ends the printing without a failure.
struct PendingFailure {
    std::optional<scraper::base::Error> error;

    // Call inside a catch handler: keeps the error being handled.
    void capture() {
        try {
            throw;
        } catch (scraper::base::Error& e) {
            error = std::move(e);
        } catch (const scraper::tool::OutputGone&) {
        } catch (const std::bad_alloc& e) {
            error = scraper::base::outOfMemoryError(e);
        } catch (const std::length_error& e) {
            error = scraper::base::outOfMemoryError(e);
        } catch (const std::exception& e) {
            // Nothing of ours throws these; a library call that does still ends in a report.
            error = scraper::base::Error(
                scraper::base::ErrorKind::exception,
                scraper::base::formatMessage(scraper::base::ErrorMessage::foreignException,
                                             {e.what()}));
        }
    }
};

// The URL in a typed line: spaces and tabs around it, as a paste may bring, are not part of it.
std::string_view withoutSurroundingBlanks(std::string_view line) {
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

// Fetches, parses and scrapes; the search record, the tree and the client's connection are
// released before this returns, however it ends.
void fetchAndScrape(scraper::fetch::HttpClient& client, const std::string& url,
                    PendingFailure& pending) {
    TRACE_PROC("fetchAndScrape");
    std::string html;
    scraper::tool::Entry entry;
    scraper::tree::XmlNode node;
    scraper::tool::Output& output = scraper::tool::Output::standard();
    try {
        TRACE_LINE();
        html = client.getContent(withoutSurroundingBlanks(url));
        TRACE_LINE();
        const std::size_t cacheBudget = scraper::tool::formCacheBudget(html.size());
        // The tree holds what it needs, and is only read from here on: the parse shares what
        // repeats, and gives the page back as it reads it but for its long texts, which the
        // tree refers to where they lie, so that the page and the tree are never both held
        // whole and a long text is printed from the page's own bytes.
        node = scraper::html::parseHtmlPage(std::move(html), {.shareRepeats = true});
        entry = scraper::tool::Entry{.name = "",
                                     .html_tag = "a",
                                     .html_context_tag = "div",
                                     .contains_string = "",
                                     .attrs = "href"};
        TRACE_LINE();
        // The lines wait in standard output's room and go out back to back, in order, one
        // write(2) each, as they would if each were written at once.
        scraper::tool::getEntryFromHtml(entry, node, output, cacheBudget);
    } catch (...) {
        pending.capture();
    }
    // The lines the scrape prepared were printed before anything it met afterwards: they go out
    // now, and a write failure among them ends the run as a write made at once would have.
    try {
        TRACE_LINE();
        output.flush();
    } catch (...) {
        pending.error.reset();
        pending.capture();
    }
    // The record and the tree go first, then the connection, also after a failure. The run
    // ends soon after, and the process's end hands the tree's memory back at once: giving it
    // back node by node would only cost time.
    entry = {};
    scraper::tree::abandonAtExit(std::move(node));
    try {
        TRACE_LINE();
        client.close();
    } catch (...) {
        pending.capture();
    }
}

// The main sequence; returns the failure that ended it, if any.
std::optional<scraper::base::Error> run() {
    TRACE_PROC("main"); // the failure report's first call is the program's main sequence
    PendingFailure pending;
    try {
        TRACE_LINE();
        scraper::fetch::TlsContext& context = scraper::fetch::getDefaultSSL();
        TRACE_LINE();
        std::shared_ptr<scraper::fetch::HttpHeaders> headers = scraper::fetch::newHttpHeaders();
        TRACE_LINE();
        // The fixed settings: the built-in user agent, five redirects, the default context, no
        // proxy (the client has none), no time limit, and the empty header table.
        scraper::fetch::HttpClient client = scraper::fetch::newHttpClient(
            {.userAgent = std::string(scraper::fetch::defaultUserAgent),
             .maxRedirects = 5,
             .tlsContext = &context,
             .timeLimit = std::nullopt,
             .headers = headers});
        TRACE_LINE();
        scraper::tool::echoBinSafe({"URL:"});
        TRACE_LINE();
        std::string url = scraper::tool::readLine(stdin);
        TRACE_LINE();
        scraper::tool::echoBinSafe({"given url is: ", url});
        TRACE_LINE();
        fetchAndScrape(client, url, pending);
    } catch (...) {
        pending.capture();
    }
    return std::move(pending.error);
}

} // namespace

int main() {
    holdClosedOutputs();
    scraper::tool::registerSignalHandler();
    scraper::tool::installCallDepthStop();
    scraper::base::traceFailedAllocations();
    // Without OpenSSL the tool does not start, whatever the URL: the message alone, status 1.
    try {
        scraper::fetch::openTlsLibrary();
    } catch (const scraper::base::Error& error) {
        scraper::base::writeAll(STDERR_FILENO, error.message() + "\n");
        return 1;
    }
    std::optional<scraper::base::Error> failure;
    try {
        scraper::fetch::loadTlsLibrary();
    } catch (scraper::base::Error& error) {
        failure = std::move(error);
    }
    if (!failure)
        failure = run();
    if (failure) {
        scraper::tool::reportUnhandledError(*failure);
        return 1;
    }
    return 0;
}
