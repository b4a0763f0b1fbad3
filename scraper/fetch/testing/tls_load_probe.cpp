// SPDX-License-Identifier: Apache-2.0
// Loads OpenSSL the way a program using the library does, twice, and says what each attempt
// gave, then that it went on: the end-to-end tests run it with the library files hidden.
#include "scraper/base/error.h"
#include "scraper/fetch/net/tls_library.h"

#include <cstdio>
#include <string>

int main() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string line;
        try {
            scraper::fetch::loadTlsLibrary();
            line = "loaded\n";
        } catch (const scraper::base::Error& error) {
            line = "raised ";
            line += error.kindName();
            line += ": " + error.message() + "\n";
        }
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::fputs("went on\n", stdout);
    return 0;
}
