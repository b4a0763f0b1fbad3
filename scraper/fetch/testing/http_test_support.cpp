// SPDX-License-Identifier: Apache-2.0
#include "scraper/fetch/testing/http_test_support.h"

#include "scraper/base/error.h"
#include "scraper/fetch/net/tcp_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace scraper::fetch::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds the server thread's main loop and its sends, so the thread ends even if nobody stops it.
constexpr auto peerDeadline = std::chrono::seconds(60);
// Also about how long a server thread waiting in poll can take to notice stopping_.
constexpr int pollMillis = 10;

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The offset just past the first blank line, or npos.
std::size_t headEnd(const std::string& data) {
    std::size_t found = data.find("\r\n\r\n");
    // npos is passed on as it is, since npos + 4 would wrap round to 3 and look like a real
    // offset. For "GET / HTTP/1.1\r\n\r\n" the blank line is found at 14 and the result is 18.
    return found == std::string::npos ? found : found + 4;
}

} // namespace

// Makes, binds and listens in turn, closing the socket again if a step after its creation fails.
// boundPort is written only on success.
int listenOn(const char* address, std::uint16_t port, std::uint16_t& boundPort) {
    // A colon occurs in IPv6 addresses and not in dotted IPv4 ones, so it picks the family.
    bool v6 = std::strchr(address, ':') != nullptr;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Large and aligned enough for either family; length records how much of it the chosen one
    // uses.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, address, &a->sin6_addr);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a->sin_addr);
        length = sizeof *a;
    }
    auto* generic = reinterpret_cast<sockaddr*>(&storage);
    // getsockname overwrites storage with the address really bound, which is how a request for
    // port 0 learns the port the system picked.
    if (::bind(fd, generic, length) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, generic, &length) != 0) {
        ::close(fd);
        return -1;
    }
    boundPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    // A client may give up between poll and accept; a non-blocking listener then fails the accept
    // instead of hanging the thread.
    setNonBlocking(fd);
    return fd;
}

// --- ScriptedPeer ---------------------------------------------------------------------------

struct ScriptedPeer::Script {
    std::vector<std::string> pieces;
    ScriptEnd end = ScriptEnd::close;
    std::size_t piece = 0;  // the piece being read
    std::size_t offset = 0; // bytes of it already read
    bool resetReported = false;
    bool closed = false;
    std::string written;
};

namespace {

// The client's end of a ScriptedPeer. Both hold the same Script, so the peer can still tell what
// was written and whether the stream was closed after the stream is gone.
class ScriptedStream final : public Stream {
public:
    explicit ScriptedStream(std::shared_ptr<ScriptedPeer::Script> script)
        : script_(std::move(script)) {}

    // Serves the pieces in order and never joins two in one read. With pieces "abc" and "de" and
    // size 2, the reads give "ab", "c", "de" and then the scripted end.
    long read(char* destination, std::size_t size) override {
        ScriptedPeer::Script& s = *script_;
        if (s.closed)
            return failWith(EBADF);
        // A loop and not a single step, so that empty pieces are skipped: returning 0 bytes for
        // one would look like the peer's close.
        while (s.piece < s.pieces.size() && s.offset == s.pieces[s.piece].size()) {
            ++s.piece;
            s.offset = 0;
        }
        if (s.piece < s.pieces.size()) {
            std::size_t n = std::min(size, s.pieces[s.piece].size() - s.offset);
            std::memcpy(destination, s.pieces[s.piece].data() + s.offset, n);
            s.offset += n;
            return static_cast<long>(n);
        }
        switch (s.end) {
        case ScriptEnd::close:
            return 0;
        case ScriptEnd::reset:
            // exchange gives the old value: false on the first read, which fails with ECONNRESET,
            // and true on later ones, which give 0.
            if (std::exchange(s.resetReported, true))
                return 0;
            return failWith(ECONNRESET);
        case ScriptEnd::silence:
            // Nothing is remembered here, so every further read fails the same way.
            return failWith(EAGAIN);
        }
        return 0;
    }

    long write(const char* data, std::size_t size) override {
        if (script_->closed)
            return failWith(EBADF);
        script_->written.append(data, size);
        return static_cast<long>(size);
    }

    // The errors are those of a plain connection.
    void socketError(long result, int errorNumber) override {
        plain_.socketError(result, errorNumber);
    }
    void requireOrderlyEnd(long result, int errorNumber) override {
        plain_.requireOrderlyEnd(result, errorNumber);
    }

    void close() override { script_->closed = true; }
    bool isOpen() const noexcept override { return !script_->closed; }

private:
    // Fails as a system call does, with -1 and the reason in errno.
    static long failWith(int errorNumber) {
        errno = errorNumber;
        return -1;
    }

    std::shared_ptr<ScriptedPeer::Script> script_;
    TcpStream plain_; // no descriptor: only its error mapping is used
};

} // namespace

ScriptedPeer::ScriptedPeer(std::vector<std::string> pieces, ScriptEnd end)
    : script_(std::make_shared<Script>()) {
    script_->pieces = std::move(pieces);
    script_->end = end;
}

std::unique_ptr<Stream> ScriptedPeer::takeStream() {
    // A second stream would share the read position and the record of the first, so a second call
    // throws.
    if (std::exchange(taken_, true))
        throw std::logic_error("the client end is taken once");
    return std::make_unique<ScriptedStream>(script_);
}

std::string ScriptedPeer::request() const {
    return script_->written;
}

bool ScriptedPeer::closed() const {
    return script_->closed;
}

// --- LoopbackServer -------------------------------------------------------------------------

LoopbackServer::LoopbackServer(std::vector<Reply> replies, const char* address, std::uint16_t port)
    : replies_(std::move(replies)) {
    // On failure no thread is started, and listening() gives false.
    listenFd_ = listenOn(address, port, port_);
    if (listenFd_ < 0)
        return;
    for (Reply& reply : replies_) {
        // Done before the thread starts, because the port is known only after binding and run
        // reads replies_ without a lock. The digits put in cannot form "{port}" again, so the
        // search ends.
        for (std::size_t at; (at = reply.bytes.find("{port}")) != std::string::npos;)
            reply.bytes.replace(at, 6, std::to_string(port_));
    }
    thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
    // The thread must be joined before its listening socket is closed.
    stop();
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() {
    // The join inside stop() is what makes requests_ fit to read here without a lock. It also
    // means that no request is served after this call.
    stop();
    return requests_;
}

int LoopbackServer::connections() {
    stop();
    return accepted_;
}

void LoopbackServer::stop() {
    // Set before the join, or the join would last until the thread's own deadline. joinable()
    // makes repeated calls, and a server that never started, harmless.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

// One thread serves every connection. Each round polls the listener and the open connections,
// accepts at most one client, reads once from each ready connection and answers the complete
// request heads it has gathered.
void LoopbackServer::run() {
    struct Connection {
        int fd;
        int index;
        std::string data;
    };
    std::vector<Connection> open;
    std::size_t nextReply = 0;
    auto deadline = Clock::now() + peerDeadline;
    // Sends all of data through a non-blocking socket, waiting in short polls while its buffer is
    // full. It gives up quietly on any other error, on stop or at the deadline, so a client that
    // does not read cannot hold the thread.
    auto sendAll = [this, deadline](int fd, std::string_view data) {
        while (!data.empty() && !stopping_ && Clock::now() < deadline) {
            ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, pollMillis);
            } else {
                return;
            }
        }
    };
    while (!stopping_ && Clock::now() < deadline) {
        // The listener is entry 0 and open[i] is entry i + 1; the loop below depends on that
        // order.
        std::vector<pollfd> polled{{listenFd_, POLLIN, 0}};
        for (const Connection& c : open)
            polled.push_back({c.fd, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), pollMillis) <= 0)
            continue;
        if (polled[0].revents & POLLIN) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // The newcomer has no entry in polled yet, so its data is looked at in the next round.
            if (fd >= 0)
                open.push_back({fd, accepted_++, {}});
        }
        for (std::size_t i = 1; i < polled.size(); ++i) {
            if (polled[i].revents == 0)
                continue;
            Connection& c = open[i - 1];
            char buffer[4096];
            ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(c.fd);
                // Only marked here: erasing at once would shift the connections that polled still
                // refers to by position.
                c.fd = -1;
                continue;
            }
            c.data.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            // One read may bring several heads or part of one. Two whole heads in data get two
            // replies in turn; an incomplete one stays until more bytes come.
            while (c.fd >= 0 && (end = headEnd(c.data)) != std::string::npos) {
                requests_.push_back({c.index, c.data.substr(0, end)});
                c.data.erase(0, end);
                // The request is already recorded by now, so a test can still see one for which no
                // reply was left.
                if (nextReply == replies_.size()) {
                    ::close(c.fd);
                    c.fd = -1;
                    break;
                }
                const Reply& reply = replies_[nextReply++];
                sendAll(c.fd, reply.bytes);
                if (reply.closeAfter) {
                    ::close(c.fd);
                    c.fd = -1;
                }
            }
        }
        std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
    }
    // Connections left open by their replies are closed only once the server stops.
    for (const Connection& c : open)
        ::close(c.fd);
}

// --- RawListener ----------------------------------------------------------------------------

RawListener::RawListener(const char* address, std::uint16_t port) {
    listenFd_ = listenOn(address, port, port_);
    if (listenFd_ < 0)
        return;
    // The thread alone touches received_ until it is joined. Waiting for a client and recording it
    // share one deadline of ten seconds.
    thread_ = std::thread([this] {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        int fd = -1;
        while (fd < 0 && Clock::now() < deadline) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, pollMillis) > 0)
                fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0)
            return;
        char buffer[4096];
        while (Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            // A silence of 200 ms ends the recording, so a client that keeps its connection open
            // does not hold up received().
            if (::poll(&p, 1, 200) <= 0)
                break;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
}

RawListener::~RawListener() {
    if (thread_.joinable())
        thread_.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

std::string RawListener::received() {
    // Reading received_ before the join would race with the thread's appends.
    if (thread_.joinable())
        thread_.join();
    return received_;
}

} // namespace scraper::fetch::testing
