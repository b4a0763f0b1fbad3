// SPDX-License-Identifier: Apache-2.0
// Fetches the URL given as the first argument, trusting the CA certificates of the PEM file
// given as the second argument (the system's when there is none), and prints the size of the
// body, e.g. "12345 bytes". A failure is told apart by what the error carries, never by its
// text, and ends with its own exit status:
//   3  the server's certificate chain does not verify (an unknown CA, an expired certificate)
//   4  the certificate is valid but does not name the host of the URL
//   5  the server answered with a status from 400 to 599, which is printed
//   1  any other failure, printed as the error's text and kind
#include <scraper/base/error.h>
#include <scraper/base/error_table.h>
#include <scraper/fetch/http_client.h>
#include <scraper/fetch/net/tls_context.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

namespace {

using scraper::base::Error;
using scraper::base::ErrorKind;
using scraper::base::ErrorMessage;

// Writes what went wrong to standard error; gives the exit status for it.
int reportFailure(const Error& error) {
    // Both certificate failures are SslErrors: the table's entry tells them apart.
    if (error.messageId() == ErrorMessage::sslCertificateVerifyFailed) {
        std::cerr << "fetch_errors: the certificate is not trusted (" << error.message() << ")\n";
        return 3;
    }
    if (error.messageId() == ErrorMessage::sslCertificateCheck) {
        std::cerr << "fetch_errors: the certificate does not name the host\n";
        return 4;
    }
    if (error.kind() == ErrorKind::httpRequestError) {
        std::cerr << "fetch_errors: the server answered " << error.httpStatus() << "\n";
        return 5;
    }
    std::cerr << "fetch_errors: " << error.what() << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: fetch_errors URL [CA_FILE]\n";
        return 2;
    }
    try {
        // A CA file of its own needs a context of its own, which must outlive the client.
        std::unique_ptr<scraper::fetch::TlsContext> context;
        if (argc == 3)
            context = scraper::fetch::newContext({.caFile = argv[2]});
        scraper::fetch::HttpClient client(
            {.tlsContext = context.get(), .timeLimit = std::chrono::seconds(10)});
        std::string body = client.getContent(argv[1]);
        client.close();
        std::cout << body.size() << " bytes\n";
    } catch (const Error& error) {
        return reportFailure(error);
    }
    return 0;
}
