// SPDX-License-Identifier: Apache-2.0
// Receive floor for the whole-run comparison: what the tool must do to hold a page. It sends one
// HTTP/1.1 GET for the URL given as its argument (the host a name or an IPv4 literal), reads the
// body as the server frames it (Content-Length, chunked, or to the close) into one buffer of the
// body's size, first touch of its pages included, and prints the body's byte count.
//
// Over https it speaks TLS through OpenSSL, reached with dlopen and dlsym alone as in
// startup_floor, and verifies the server's chain and name against the system CA bundle as the
// tool does. Opening the library and loading the bundle are the start-up floor's: the program
// times from the name resolution to the last byte of the body, and reports that time on standard
// error as "receive phase: SECONDS s", so that the floors hold the one process start and the one
// bundle load that the tool pays for.
#include "monotonic_clock.h"

#include <dlfcn.h>
#include <netdb.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "receive_floor: %s\n", what);
    std::exit(1);
}

// The body's one buffer: mapped on its own, and on huge pages from this size on, as the tool's
// room for a large body is.
constexpr std::size_t hugeFrom = std::size_t{32} << 20;

class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() {
        if (data_ != nullptr)
            munmap(data_, capacity_);
    }

    char* end() { return data_ + size_; }
    std::size_t size() const { return size_; }
    std::size_t room() const { return capacity_ - size_; }
    void grow(std::size_t count) { size_ += count; }

    // Room for at least extra more bytes: a body of known length gets exactly its size once; a
    // chunked one or one read to the close grows by doubling.
    void reserve(std::size_t extra) {
        if (extra <= room())
            return;
        std::size_t capacity = std::max(size_ + extra, 2 * capacity_);
        void* fresh =
            mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh == MAP_FAILED)
            fail("out of memory");
        if (capacity >= hugeFrom)
            madvise(fresh, capacity, MADV_HUGEPAGE);
        if (data_ != nullptr) {
            std::memcpy(fresh, data_, size_);
            munmap(data_, capacity_);
        }
        data_ = static_cast<char*>(fresh);
        capacity_ = capacity;
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

int connectTo(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        fail("cannot resolve the host");
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            freeaddrinfo(found);
            return fd;
        }
        if (fd >= 0)
            close(fd);
    }
    fail("cannot connect");
}

// The library's calls the receive needs, with function types of our own.
struct Tls {
    int (*initSsl)(std::uint64_t, const void*);
    const void* (*tlsMethod)();
    void* (*ctxNew)(const void*);
    int (*loadVerifyLocations)(void*, const char*, const char*);
    void (*setVerify)(void*, int, void*);
    void* (*sslNew)(void*);
    int (*setFd)(void*, int);
    long (*ctrl)(void*, int, long, void*);
    int (*set1Host)(void*, const char*);
    int (*connect)(void*);
    int (*read)(void*, void*, int);
    int (*write)(void*, const void*, int);
};

template <typename Fn> void lookup(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    if (fn == nullptr)
        fail(name);
}

// A client context that verifies peers against the system bundle, set up before the clock runs.
void* tlsContext(Tls& tls) {
    void* ssl = dlopen("libssl.so.3", RTLD_NOW);
    if (ssl == nullptr)
        ssl = dlopen("libssl.so.1.1", RTLD_NOW);
    if (ssl == nullptr)
        fail("cannot open libssl");
    lookup(ssl, "OPENSSL_init_ssl", tls.initSsl);
    lookup(ssl, "TLS_method", tls.tlsMethod);
    lookup(ssl, "SSL_CTX_new", tls.ctxNew);
    lookup(ssl, "SSL_CTX_load_verify_locations", tls.loadVerifyLocations);
    lookup(ssl, "SSL_CTX_set_verify", tls.setVerify);
    lookup(ssl, "SSL_new", tls.sslNew);
    lookup(ssl, "SSL_set_fd", tls.setFd);
    lookup(ssl, "SSL_ctrl", tls.ctrl);
    lookup(ssl, "SSL_set1_host", tls.set1Host);
    lookup(ssl, "SSL_connect", tls.connect);
    lookup(ssl, "SSL_read", tls.read);
    lookup(ssl, "SSL_write", tls.write);
    void* context = tls.initSsl(0, nullptr) == 1 ? tls.ctxNew(tls.tlsMethod()) : nullptr;
    if (context == nullptr ||
        tls.loadVerifyLocations(context, "/etc/ssl/certs/ca-certificates.crt", nullptr) != 1)
        fail("cannot make a TLS context");
    constexpr int verifyPeer = 1;
    tls.setVerify(context, verifyPeer, nullptr);
    return context;
}

// The connection's bytes: straight from the socket, or through a TLS session over it.
class Channel {
public:
    explicit Channel(int fd) : fd_(fd) {}

    void startTls(Tls& tls, void* context, const std::string& host) {
        constexpr int setHostName = 55; // SSL_CTRL_SET_TLSEXT_HOSTNAME
        tls_ = &tls;
        session_ = tls.sslNew(context);
        if (session_ == nullptr || tls.setFd(session_, fd_) != 1 ||
            tls.ctrl(session_, setHostName, 0, const_cast<char*>(host.c_str())) != 1 ||
            tls.set1Host(session_, host.c_str()) != 1 || tls.connect(session_) != 1)
            fail("the TLS handshake failed");
    }

    // Up to size bytes: the count, 0 at the end, negative on failure.
    long read(char* into, std::size_t size) {
        if (tls_ == nullptr)
            return recv(fd_, into, size, 0);
        int got =
            tls_->read(session_, into, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        return got > 0 ? got : 0; // a close with or without close notify ends the body alike
    }

    void sendAll(std::string_view data) {
        while (!data.empty()) {
            long sent = tls_ == nullptr
                            ? send(fd_, data.data(), data.size(), MSG_NOSIGNAL)
                            : tls_->write(session_, data.data(), static_cast<int>(data.size()));
            if (sent <= 0)
                fail("cannot send the request");
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

private:
    int fd_;
    Tls* tls_ = nullptr;
    void* session_ = nullptr;
};

// The bytes read past what the framing has taken so far: the head, chunk size lines.
class Reader {
public:
    explicit Reader(Channel& channel) : channel_(channel) {}

    // One line without its CRLF.
    std::string line() {
        for (;;) {
            std::size_t end = pending_.find("\r\n", start_);
            if (end != std::string::npos) {
                std::string text = pending_.substr(start_, end - start_);
                start_ = end + 2;
                return text;
            }
            if (!more())
                fail("the connection ended inside a line");
        }
    }

    // Exactly count bytes into body, from what is pending first, then straight from the socket;
    // or, with toClose, everything up to the end of the stream.
    void body(Buffer& body, std::size_t count, bool toClose = false) {
        std::size_t pending = pending_.size() - start_;
        if (!toClose)
            pending = std::min(count, pending);
        body.reserve(toClose ? pending : count);
        if (pending > 0)
            std::memcpy(body.end(), pending_.data() + start_, pending);
        body.grow(pending);
        start_ += pending;
        count -= pending;
        while (toClose || count > 0) {
            if (toClose)
                body.reserve(std::size_t{1} << 16);
            long got = channel_.read(body.end(), toClose ? body.room() : count);
            if (got == 0 && toClose)
                return;
            if (got <= 0)
                fail("the connection ended inside the body");
            body.grow(static_cast<std::size_t>(got));
            count -= toClose ? 0 : static_cast<std::size_t>(got);
        }
    }

private:
    bool more() {
        if (start_ > 0) {
            pending_.erase(0, start_);
            start_ = 0;
        }
        char block[16384];
        long got = channel_.read(block, sizeof block);
        if (got <= 0)
            return false;
        pending_.append(block, static_cast<std::size_t>(got));
        return true;
    }

    Channel& channel_;
    std::string pending_;
    std::size_t start_ = 0;
};

bool startsWithName(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':')
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i])
            return false;
    return true;
}

std::string_view valueOf(std::string_view line) {
    line.remove_prefix(line.find(':') + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

} // namespace

int main(int argc, char** argv) {
    std::string_view url = argc == 2 ? argv[1] : "";
    bool tls = url.substr(0, 8) == "https://";
    if (!tls && url.substr(0, 7) != "http://")
        fail("usage: receive_floor http[s]://HOST[:PORT]/PATH");
    url.remove_prefix(tls ? 8 : 7);
    std::size_t slash = std::min(url.find('/'), url.size());
    std::string_view authority = url.substr(0, slash);
    std::string path(slash < url.size() ? url.substr(slash) : "/");
    std::size_t colon = authority.rfind(':');
    std::string host(authority.substr(0, colon));
    std::string port(colon == std::string_view::npos ? (tls ? "443" : "80")
                                                     : authority.substr(colon + 1));
    Tls library{};
    void* context = tls ? tlsContext(library) : nullptr;

    double start = monotonicSeconds();
    int fd = connectTo(host, port);
    Channel channel(fd);
    if (tls)
        channel.startTls(library, context, host);
    channel.sendAll("GET " + path + " HTTP/1.1\r\nHost: " + std::string(authority) +
                    "\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n");

    Reader reader(channel);
    std::string status = reader.line();
    if (status.compare(0, 9, "HTTP/1.1 ") != 0 && status.compare(0, 9, "HTTP/1.0 ") != 0)
        fail("not an HTTP response");
    long long length = -1;
    bool chunked = false;
    for (std::string line = reader.line(); !line.empty(); line = reader.line()) {
        if (startsWithName(line, "content-length"))
            length = std::strtoll(std::string(valueOf(line)).c_str(), nullptr, 10);
        else if (startsWithName(line, "transfer-encoding"))
            chunked = valueOf(line).find("chunked") != std::string_view::npos;
    }

    Buffer body;
    if (chunked) {
        for (;;) {
            std::size_t size = std::strtoull(reader.line().c_str(), nullptr, 16);
            if (size == 0)
                break;
            reader.body(body, size);
            if (!reader.line().empty())
                fail("a chunk does not end with CRLF");
        }
    } else if (length >= 0) {
        reader.body(body, static_cast<std::size_t>(length));
    } else {
        reader.body(body, 0, true);
    }
    double elapsed = monotonicSeconds() - start;
    std::printf("%zu\n", body.size());
    std::fprintf(stderr, "receive phase: %.9f s\n", elapsed);
    // The connection and the body stay to the exit, as the tool's do.
    return 0;
}
