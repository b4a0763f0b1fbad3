// SPDX-License-Identifier: Apache-2.0
// Fetches the URL given as the only argument with a time limit and prints the status of the
// final response and the size of its body, e.g. "200 OK" and "12345 bytes". Redirects are
// followed up to five times; a status from 400 to 599, a failure or a wait longer than the
// limit ends with the error on standard error and status 1.
#include <scraper/base/error.h>
#include <scraper/fetch/http_client.h>

#include <chrono>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: http_get URL\n";
        return 2;
    }
    try {
        // An https URL loads OpenSSL and the system's CA certificates on its first connection.
        scraper::fetch::HttpClient client({.timeLimit = std::chrono::seconds(10)});
        scraper::fetch::Response response = client.get(argv[1]);
        client.close();
        std::string status = response.status;
        std::string body = scraper::fetch::responseContent(std::move(response));
        std::cout << status << "\n" << body.size() << " bytes\n";
    } catch (const scraper::base::Error& error) {
        std::cerr << "http_get: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
