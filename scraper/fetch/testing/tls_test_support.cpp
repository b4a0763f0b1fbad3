// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/testing/tls_test_support.h"

#include "scraper/base/error.h"
#include "scraper/fetch/net/tls_library.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace scraper::fetch::tlstest {
namespace {

// The tool ignores SIGPIPE for the whole process; so do its tests.
const bool sigpipeIgnored = [] {
    // Set during static initialisation, so it is in force before main runs. With the default
    // action, a TLS write to a peer that has already closed could end the whole test program
    // instead of failing in that one call.
    std::signal(SIGPIPE, SIG_IGN);
    // The value only gives the constant something to hold; the initialiser is run for its side
    // effect.
    return true;
}();

// Gives an empty string when the file cannot be opened, so a missing log just adds nothing to a
// failure report.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// OpenSSL calls this during the handshake. The app data is the ServedConnection that run()
// attaches before SSL_accept; it lives on that thread's stack and outlives the SSL object. A
// client that sends no name leaves sniSent false, which tells "none sent" apart from any name.
int servernameSeen(SSL* ssl, int*, void*) {
    auto* seen = static_cast<ServedConnection*>(SSL_get_app_data(ssl));
    if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
        seen->sniSent = true;
        seen->sni = name;
    }
    return SSL_TLSEXT_ERR_OK;
}

} // namespace

// True only for exit status 0: a shell that cannot be started and a command that fails both give
// false.
bool runCommand(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Flushed before the state is read, because a failed write of buffered text shows only once it
    // leaves the buffer. A file that could not be opened also ends as false.
    out.flush();
    return static_cast<bool>(out);
}

const TestPki& TestPki::get() {
    static const TestPki pki;
    return pki;
}

TestPki::~TestPki() {
    // A forked death-test child must not take the folder away from its parent.
    if (getpid() == owner_)
        std::filesystem::remove_all(folder);
}

TlsContext& testCaContext() {
    // The initialiser calls TestPki::get(), so the PKI is complete before this context is. Statics
    // are destroyed in reverse order, so the context goes first and the folder after it.
    static std::unique_ptr<TlsContext> context = [] {
        loadTlsLibrary();
        TlsContextOptions options;
        options.caFile = TestPki::get().caFile;
        return newContext(options);
    }();
    return *context;
}

TestPki::TestPki() : owner_(getpid()) {
    // A writable array, since mkdtemp replaces the X's in place with the name it chose.
    char pattern[] = "/tmp/fetch-tls-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        std::abort();
    folder = pattern;
    std::string log = folder + "/openssl.log";
    writeFile(folder + "/req.cnf", "[req]\ndistinguished_name=dn\n[dn]\n");
    // Runs openssl inside the folder, so the callers below can use bare file names. All output is
    // appended to one log, which is printed before the abort when a command fails.
    auto openssl = [&](const std::string& arguments) {
        std::string command =
            "cd '" + folder + "' && openssl " + arguments + " >>'" + log + "' 2>&1";
        if (!runCommand(command)) {
            std::fprintf(stderr, "failed: %s\n%s", command.c_str(), readFile(log).c_str());
            std::abort();
        }
    };
    // P-256 keys are quick to generate, and -nodes leaves them unencrypted, so the server can load
    // them without a passphrase.
    const std::string newKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    auto makeCa = [&](const std::string& name, const std::string& commonName) {
        openssl("req -config req.cnf -x509 " + newKey + " -keyout " + name + ".key -out " + name +
                ".pem -days 30 -subj '/CN=" + commonName +
                "' -addext basicConstraints=critical,CA:TRUE"
                " -addext keyUsage=critical,keyCertSign,cRLSign");
        return folder + "/" + name + ".pem";
    };
    caFile = makeCa("ca", "Scraper Test CA");
    otherCaFile = makeCa("other-ca", "Other Test CA");

    // Incremented before use, so `good` gets serial 2 and `untrusted`, the tenth, gets 11. Both
    // CAs draw on this one counter.
    int serial = 1;
    auto makeServer = [&](const std::string& name, const std::string& altNames, int days,
                          const std::string& signer) {
        openssl("req -config req.cnf -new " + newKey + " -keyout " + name + ".key -out " + name +
                ".csr -subj /CN=localhost");
        std::string extensions = "basicConstraints=CA:FALSE\n";
        // An empty list must leave the line out altogether; that is how commonNameOnly ends up
        // with no alternative names.
        if (!altNames.empty())
            extensions += "subjectAltName=" + altNames + "\n";
        writeFile(folder + "/" + name + ".ext", extensions);
        // The extensions come from the .ext file, not from the signing request, which names only
        // the subject.
        openssl("x509 -req -in " + name + ".csr -CA " + signer + ".pem -CAkey " + signer +
                ".key -set_serial " + std::to_string(++serial) + " -days " + std::to_string(days) +
                " -extfile " + name + ".ext -out " + name + ".pem");
        return KeyPair{folder + "/" + name + ".pem", folder + "/" + name + ".key"};
    };
    const std::string allNames = "DNS:localhost,IP:127.0.0.1,IP:::1";
    good = makeServer("good", allNames, 30, "ca");
    otherName = makeServer("other-name", "DNS:other.test", 30, "ca");
    commonNameOnly = makeServer("cn-only", "", 30, "ca");
    nameOnly = makeServer("name-only", "DNS:localhost", 30, "ca");
    goodTest = makeServer("good-test", "DNS:good.test", 30, "ca");
    wildcard = makeServer("wildcard", "DNS:*.p.test", 30, "ca");
    partialWildcard = makeServer("partial-wildcard", "DNS:f*.p.test", 30, "ca");
    addressAsName = makeServer("address-as-name", "DNS:127.0.0.1", 30, "ca");
    // A validity that ends before it starts is over already.
    expired = makeServer("expired", allNames, -1, "ca");
    untrusted = makeServer("untrusted", allNames, 30, "other-ca");

    if (!runCommand("openssl x509 -hash -noout -in '" + caFile + "' > '" + folder + "/ca.hash'"))
        std::abort();
    // The command ends its output with a newline, which has to go because the hash is used as a
    // file name stem.
    caSubjectHash = readFile(folder + "/ca.hash");
    while (!caSubjectHash.empty() && (caSubjectHash.back() == '\n' || caSubjectHash.back() == '\r'))
        caSubjectHash.pop_back();
}

// Owns the OpenSSL context. SSL_CTX_free accepts null, so an Impl whose context was never made can
// be destroyed too.
struct TlsTestServer::Impl {
    SSL_CTX* context = nullptr;
    ~Impl() { SSL_CTX_free(context); }
};

TlsTestServer::TlsTestServer(const KeyPair& identity, std::string reply, int connections, bool ipv6,
                             ServerEnd end)
    : impl_(std::make_unique<Impl>()), reply_(std::move(reply)) {
    impl_->context = SSL_CTX_new(TLS_server_method());
    // The certificate is loaded first, so that loading the key also checks that the two belong
    // together. On failure the constructor returns with no listener, thread or results; the
    // destructor and nextConnection() both cope with that state.
    if (SSL_CTX_use_certificate_chain_file(impl_->context, identity.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->context, identity.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        ADD_FAILURE() << "the test server cannot use " << identity.certificate;
        return;
    }
    SSL_CTX_set_tlsext_servername_callback(impl_->context, servernameSeen);

    listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port stays 0 and the kernel picks a free one at bind. getsockname then writes
    // the chosen port back into the same structure.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        length = sizeof(*v6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(*v4);
    }
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "the test server cannot listen";
        return;
    }
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // Promises and futures are all made before the thread starts, so neither vector changes size
    // while run() fulfils promises by index and the test waits on the futures.
    served_.resize(static_cast<std::size_t>(connections));
    for (auto& promise : served_)
        results_.push_back(promise.get_future());
    // Started last, because run() uses the listener, the reply and the promises at once.
    thread_ = std::thread([this, connections, end] { run(connections, end); });
}

TlsTestServer::~TlsTestServer() {
    // Unblocks an accept that no client will answer.
    if (listener_ >= 0)
        ::shutdown(listener_, SHUT_RDWR);
    // Joined before the listener is closed: otherwise the thread could call accept on a descriptor
    // number that has been closed or reused. Impl is freed later still, with the members.
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
}

ServedConnection TlsTestServer::nextConnection() {
    if (nextResult_ >= results_.size()) {
        ADD_FAILURE() << "no more connections are served";
        return {};
    }
    // The index moves on even when the wait below times out, so each result is asked for once, and
    // a later call waits for the following connection.
    auto& result = results_[nextResult_++];
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the test server saw no connection within ten seconds";
        return {};
    }
    return result.get();
}

void TlsTestServer::run(int connections, ServerEnd end) {
    for (int i = 0; i < connections; ++i) {
        ServedConnection seen;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // A failed accept still fulfils its promise, with a default record. After the
            // destructor's shutdown the remaining rounds pass through here quickly and the thread
            // ends.
            served_[static_cast<std::size_t>(i)].set_value(seen);
            continue;
        }
        // A client that goes quiet ends the connection instead of stalling the test.
        timeval limit{10, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        SSL* ssl = SSL_new(impl_->context);
        // Must come before SSL_accept, since servernameSeen reads this pointer during the
        // handshake.
        SSL_set_app_data(ssl, &seen);
        SSL_set_fd(ssl, client);
        bool open = true;
        if (SSL_accept(ssl) == 1) {
            seen.handshakeDone = true;
            char data[4096];
            // Searches everything received so far, so a blank line split over two reads is still
            // found. Bytes that follow it in the same read stay in `received`.
            while (seen.received.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl, data, sizeof(data));
                if (n <= 0) {
                    // SSL_ERROR_ZERO_RETURN means a close notify arrived. A bare TCP close, a
                    // reset or the receive timeout leaves the flag false. In each case `open`
                    // turns false, so no reply is sent.
                    seen.gotCloseNotify = SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
                    open = false;
                    break;
                }
                seen.received.append(data, static_cast<std::size_t>(n));
            }
            if (open && !reply_.empty())
                SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size()));
            if (open && end == ServerEnd::closeNotify) {
                // Sends this side's close notify only. The loop after it keeps reading until the
                // client's own notify or an error, and still records data that arrives meanwhile.
                SSL_shutdown(ssl);
                while (true) {
                    int n = SSL_read(ssl, data, sizeof(data));
                    if (n > 0) {
                        seen.received.append(data, static_cast<std::size_t>(n));
                        continue;
                    }
                    seen.gotCloseNotify = SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
                    break;
                }
            }
        }
        // Holds the connection open without sending. Every read is bounded by the socket's
        // ten-second timeout, so this ends once the client leaves or goes quiet.
        if (open && end == ServerEnd::stall) {
            char data[4096];
            while (SSL_read(ssl, data, sizeof(data)) > 0) {
            }
        }
        if (end == ServerEnd::reset) {
            // A reset drops what the client has not read yet; the pause lets the reply arrive.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Lingering switched on with a time of zero makes close() send a reset instead of an
            // orderly end, so it must be set before the close below.
            linger abort{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        }
        // SSL_set_fd does not hand over the socket, so freeing the session leaves the descriptor
        // open and it is closed separately.
        SSL_free(ssl);
        ::close(client);
        // Set after the close, so a test that has this record knows the server is done with the
        // connection.
        served_[static_cast<std::size_t>(i)].set_value(seen);
    }
}

// Binds to port 0, so a busy port cannot spoil the answer. False when the system has no IPv6
// sockets and also when ::1 cannot be bound.
bool hasIpv6Loopback() {
    int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    bool ok = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return ok;
}

void pushTlsError(int library, int reason) {
    ERR_raise(library, reason);
}

unsigned long tlsErrorCode(int library, int reason) {
    // The middle argument is the function code, which is left at zero.
    return ERR_PACK(static_cast<unsigned long>(library), 0, static_cast<unsigned long>(reason));
}

std::string systemTlsErrorString(unsigned long code) {
    char text[256] = {};
    // Cuts the text to fit the buffer and always ends it with a null byte.
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

void clearTlsErrors() {
    ERR_clear_error();
}

} // namespace scraper::fetch::tlstest
