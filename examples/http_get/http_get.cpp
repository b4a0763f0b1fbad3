// Fetches the URL given as the only argument and writes the body of the final response to
// standard output. Redirects are followed up to five times; a status from 400 to 599 fails.
#include "base/error.h"
#include "fetch/http_client.h"
#include "fetch/http_headers.h"
#include "fetch/tls_context.h"
#include "fetch/tls_library.h"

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
        fetch::loadTlsLibrary();
        fetch::HttpClient client =
            fetch::newHttpClient(std::string(fetch::defaultUserAgent), 5, fetch::getDefaultSSL(),
                                 std::nullopt, -1, fetch::newHttpHeaders());
        std::string body = client.getContent(argv[1]);
        client.close();
        std::fwrite(body.data(), 1, body.size(), stdout);
    } catch (const base::Error& error) {
        std::cerr << "http_get: " << error.message() << " [" << error.kind() << "]\n";
        return 1;
    }
    return 0;
}
