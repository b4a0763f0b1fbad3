// SPDX-License-Identifier: Apache-2.0
// Fetches the URL given as the first argument with a time limit on each wait (10 s, or the
// milliseconds given as the second argument) and prints the status of the final response and
// the size of its body, e.g. "200 OK" and "12345 bytes". Redirects are
// followed up to five times; a status from 400 to 599 or a failure ends with the error on
// standard error and status 1, a wait longer than the limit with status 3.
#include <scraper/base/error.h>
#include <scraper/base/error_table.h>
#include <scraper/fetch/http_client.h>

#include <chrono>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: http_get URL [LIMIT_MS]\n";
        return 2;
    }
    std::chrono::milliseconds limit =
        argc == 3 ? std::chrono::milliseconds(std::stol(argv[2])) : std::chrono::seconds(10);
    try {
        // An https URL loads OpenSSL and the system's CA certificates on its first connection.
        scraper::fetch::HttpClient client({.timeLimit = limit});
        scraper::fetch::Response response = client.get(argv[1]);
        client.close();
        std::string status = response.status;
        std::string body = scraper::fetch::responseContent(std::move(response));
        std::cout << status << "\n" << body.size() << " bytes\n";
    } catch (const scraper::base::Error& error) {
        std::cerr << "http_get: " << error.what() << "\n";
        // A server too slow to answer is worth telling apart from one that answered wrongly.
        return error.kind() == scraper::base::ErrorKind::timeoutError ? 3 : 1;
    }
    return 0;
}
