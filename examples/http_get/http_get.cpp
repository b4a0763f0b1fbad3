// Fetches the URL given as the only argument and writes the body of the final response to
// standard output. Redirects are followed up to five times; a status from 400 to 599 fails.
#include <scraper/base/error.h>
#include <scraper/fetch/http_client.h>
#include <scraper/fetch/http_headers.h>
#include <scraper/fetch/tls_context.h>
#include <scraper/fetch/tls_library.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: http_get URL\n";
        return 2;
    }
    try {
        // OpenSSL is opened at run time; without it this ends the process with a message.
        scraper::fetch::loadTlsLibrary();
        scraper::fetch::HttpClient client = scraper::fetch::newHttpClient(
            std::string(scraper::fetch::defaultUserAgent), 5, scraper::fetch::getDefaultSSL(),
            std::nullopt, -1, scraper::fetch::newHttpHeaders());
        std::string body = client.getContent(argv[1]);
        client.close();
        std::fwrite(body.data(), 1, body.size(), stdout);
    } catch (const scraper::base::Error& error) {
        std::cerr << "http_get: " << error.message() << " [" << error.kind() << "]\n";
        return 1;
    }
    return 0;
}
