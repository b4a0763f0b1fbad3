// SPDX-License-Identifier: Apache-2.0
// The HTTP client over loopback: response heads of growing size, and whole pages framed by
// Content-Length, chunks or the close, from a server thread that answers on 127.0.0.1; and the
// head parser and the chunked decoder alone, over bytes in memory.
#include "scraper/fetch/http/chunked_body.h"
#include "scraper/fetch/http/response_head.h"
#include "scraper/fetch/http_client.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Answers every request head on every connection with the same reply; closes a connection
// after the reply when closeAfter is set.
class ReplyServer {
public:
    // The listener is bound and listening before the thread starts, so a client can connect as
    // soon as the constructor returns.
    ReplyServer(std::string reply, bool closeAfter)
        : reply_(std::move(reply)), closeAfter_(closeAfter) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the kernel picks a free one at bind; getsockname then writes it
        // back into address for the URL.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 16);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/page";
        thread_ = std::thread([this] { run(); });
    }

    // The order matters: the flag ends both loops, join waits for the thread to see it, and only
    // then is the listener closed, since run() polls it until the end.
    ~ReplyServer() {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }

    const std::string& url() const { return url_; }

private:
    void run() {
        while (!stopping_) {
            // The 10 ms timeout bounds how long the thread can miss stopping_ while no client
            // connects.
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Connections are served one after another on this thread: a second one waits in the
            // listen backlog until serve returns.
            serve(fd);
            ::close(fd);
        }
    }

    void serve(int fd) {
        std::string pending;
        char buffer[4096];
        while (!stopping_) {
            // Waiting here rather than in recv lets the destructor end the thread even while a
            // client keeps an idle connection open.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            // The head goes together with its four-byte blank line; bytes after it stay as the
            // start of the next head.
            pending.erase(0, end + 4);
            std::string_view rest = reply_;
            while (!rest.empty()) {
                // MSG_NOSIGNAL turns a write to a departed client into an error return instead of
                // a SIGPIPE that would end the benchmark. send may take only part of the reply,
                // hence the loop.
                ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (sent <= 0)
                    return;
                rest.remove_prefix(static_cast<std::size_t>(sent));
            }
            // Returning makes run() close the socket, which is what ends a body sent without a
            // length.
            if (closeAfter_)
                return;
        }
    }

    std::string reply_;
    bool closeAfter_;
    int listener_ = -1;
    std::string url_;
    // Atomic because the destructor's thread sets it while the server thread reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

scraper::fetch::HttpClient makeClient() {
    return scraper::fetch::newHttpClient({});
}

// Newlines fall at offsets 0, 61, 122 and so on, which gives lines of 60 characters; size 0 gives
// an empty body.
std::string bodyOf(std::size_t size) {
    std::string body(size, 'x');
    for (std::size_t i = 0; i < size; i += 61)
        body[i] = '\n';
    return body;
}

// The count includes Content-Length but not the status line: headOf(10) holds X-Header-1 to
// X-Header-9 and then Content-Length.
std::string headOf(int lines) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 1; i < lines; ++i)
        head += "X-Header-" + std::to_string(i) + ": some value of a usual length\r\n";
    return head + "Content-Length: 0\r\n\r\n";
}

std::string chunkedOf(std::size_t size) {
    std::string body = bodyOf(size);
    std::string chunked;
    for (std::size_t at = 0; at < size; at += 4000) {
        // substr cuts the last chunk to what is left: 1048576 bytes make 262 chunks of 4000, with
        // size line "fa0", and one of 576, with size line "240".
        std::string_view chunk = std::string_view(body).substr(at, 4000);
        char sizeLine[32];
        std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", chunk.size());
        chunked += sizeLine;
        chunked += chunk;
        chunked += "\r\n";
    }
    // The zero-size chunk and the empty line after it end the body, so size 0 yields just these.
    return chunked + "0\r\n\r\n";
}

// A head of N distinct header lines and an empty body, over one kept-alive connection.
void BM_ResponseHead(benchmark::State& state) {
    auto lines = static_cast<int>(state.range(0));
    std::string reply = headOf(lines);
    ReplyServer server(reply, false);
    scraper::fetch::HttpClient client = makeClient();
    for (auto _ : state)
        benchmark::DoNotOptimize(client.getContent(server.url()));
    client.close();
    // An item is one header line, so the item rate can be compared across head sizes.
    state.SetItemsProcessed(state.iterations() * lines);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply.size()));
}
// Real time, because the server thread's work and the waits on the socket are not in the benchmark
// thread's CPU time.
BENCHMARK(BM_ResponseHead)->Arg(10)->Arg(100)->Arg(10000)->UseRealTime();

// The same heads parsed from memory, given whole.
void BM_HeadParser(benchmark::State& state) {
    std::string head = headOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        scraper::fetch::ResponseHeadParser parser;
        benchmark::DoNotOptimize(parser.feed(head));
        benchmark::DoNotOptimize(parser.take());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(head.size()));
}
BENCHMARK(BM_HeadParser)->Arg(10)->Arg(100)->Arg(10000);

// A chunked body decoded from memory in pieces of 4000 bytes, as a connection's reads give it.
void BM_ChunkedDecoder(benchmark::State& state) {
    auto size = static_cast<std::size_t>(state.range(0));
    std::string chunked = chunkedOf(size);
    for (auto _ : state) {
        scraper::fetch::ChunkedDecoder decoder;
        std::string body;
        // A full chunk takes 4007 bytes with its framing, so the 4000-byte pieces drift against
        // the chunks and the cuts fall at changing places, at times inside a size line or a CRLF.
        for (std::size_t at = 0; at < chunked.size(); at += 4000)
            scraper::fetch::feedInto(decoder, std::string_view(chunked).substr(at, 4000), body);
        benchmark::DoNotOptimize(body);
    }
    // The rate counts decoded bytes, without the chunk framing.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_ChunkedDecoder)->Arg(1 << 20)->Arg(51 << 20)->Unit(benchmark::kMillisecond);

// A page framed by Content-Length, over one kept-alive connection.
void BM_ContentLengthPage(benchmark::State& state) {
    auto size = static_cast<std::size_t>(state.range(0));
    ReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                           bodyOf(size),
                       false);
    scraper::fetch::HttpClient client = makeClient();
    for (auto _ : state)
        benchmark::DoNotOptimize(client.getContent(server.url()));
    client.close();
    // Body bytes alone are counted here, whereas BM_ResponseHead counts the whole reply.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_ContentLengthPage)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(51 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A page in chunks of 4000 bytes, over one kept-alive connection.
void BM_ChunkedPage(benchmark::State& state) {
    auto size = static_cast<std::size_t>(state.range(0));
    std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedOf(size);
    ReplyServer server(reply, false);
    scraper::fetch::HttpClient client = makeClient();
    for (auto _ : state)
        benchmark::DoNotOptimize(client.getContent(server.url()));
    client.close();
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_ChunkedPage)
    ->Arg(1 << 20)
    ->Arg(51 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A page read up to the close: a new connection for every page.
void BM_PageToTheClose(benchmark::State& state) {
    auto size = static_cast<std::size_t>(state.range(0));
    // The head names no length and no chunked coding, so the close that true asks for is the only
    // mark of the body's end.
    ReplyServer server("HTTP/1.0 200 OK\r\n\r\n" + bodyOf(size), true);
    scraper::fetch::HttpClient client = makeClient();
    for (auto _ : state)
        benchmark::DoNotOptimize(client.getContent(server.url()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_PageToTheClose)
    ->Arg(1 << 10)
    ->Arg(51 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

// This expands to main, which runs the cases that the BENCHMARK lines registered during static
// initialisation.
BENCHMARK_MAIN();
