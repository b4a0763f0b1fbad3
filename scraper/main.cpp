// The tool: prompt for a URL, fetch the page, read it into an element tree and print every link
// inside every div. Every failure ends here with the report on standard error and status 1.
#include "base/error.h"
#include "base/frame.h"
#include "scraper/console.h"
#include "scraper/entry.h"
#include "scraper/failure_report.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

// The main sequence; returns the failure that ended it, if any.
std::optional<base::Error> run() {
    TRACE_PROC("main");
    std::optional<base::Error> pending;
    try {
        TRACE_LINE();
        scraper::echoBinSafe({"URL:"});
        TRACE_LINE();
        std::string url = scraper::readLine(stdin);
        TRACE_LINE();
        scraper::echoBinSafe({"given url is: ", url});
    } catch (base::Error& error) {
        pending = std::move(error);
    }
    return pending;
}

} // namespace

int main() {
    scraper::registerSignalHandler();
    if (std::optional<base::Error> failure = run()) {
        scraper::reportUnhandledError(*failure);
        return 1;
    }
    return 0;
}
