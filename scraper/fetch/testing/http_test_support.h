// SPDX-License-Identifier: Apache-2.0
// Test helpers for the HTTP client: scripted peers that speak
// canned replies and record the exact request bytes, in memory or over loopback. Every wait is
// bounded, so a test that goes wrong fails instead of hanging.
#pragma once

#include "scraper/fetch/net/connection.h"
#include "scraper/fetch/testing/error_matchers.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace scraper::fetch::testing {

// A non-blocking listening socket on address and port (0: any free one), its port in boundPort;
// -1 when the address cannot be bound. Connections it accepts block as usual.
int listenOn(const char* address, std::uint16_t port, std::uint16_t& boundPort);

// How a scripted peer ends after its last piece.
enum class ScriptEnd {
    close,   // an orderly end: reads give 0
    reset,   // one read fails with ECONNRESET, later ones give 0
    silence, // the peer sends nothing more: a read fails at once with EAGAIN, as one timed out
};

// A peer in memory, behind a connection that reads and writes it as a plain one: each read
// gets at most what is left of the current piece, so that each piece arrives in a read of its
// own, and after the last piece comes the end. Every byte written is recorded.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::vector<std::string> pieces, ScriptEnd end = ScriptEnd::close);

    // The client end's stream, once.
    std::unique_ptr<Stream> takeStream();

    // The bytes the client wrote.
    std::string request() const;

    // Whether the client closed its end.
    bool closed() const;

    struct Script;

private:
    std::shared_ptr<Script> script_;
    bool taken_ = false;
};

// A TCP server on a loopback address. Every request head that arrives, on any connection, gets
// the next reply of the script; a reply marked closeAfter closes its connection once written.
// Without replies left, a request's connection is closed. "{port}" in a reply stands for the
// server's own port. It stops by itself after a minute.
class LoopbackServer {
public:
    struct Reply {
        std::string bytes;
        bool closeAfter = false;
    };
    struct Request {
        int connection; // 0 for the first connection accepted, then 1, ...
        std::string bytes;
    };

    // address is "127.0.0.1" or "::1"; port 0 picks a free one.
    explicit LoopbackServer(std::vector<Reply> replies, const char* address = "127.0.0.1",
                            std::uint16_t port = 0);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Whether the address could be bound (an IPv6 loopback may be missing).
    bool listening() const { return listenFd_ >= 0; }
    std::uint16_t port() const { return port_; }

    // Stops the server and gives the requests in arrival order.
    std::vector<Request> requests();

    // Stops the server and gives the number of connections accepted.
    int connections();

private:
    void run();
    void stop();

    std::vector<Reply> replies_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<Request> requests_;
    int accepted_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Accepts one TCP connection on a loopback address, records every byte it receives until the
// client closes or stops sending for 200 ms, and then closes. It answers nothing.
class RawListener {
public:
    // port 0 picks a free one; listening() tells whether the address and port could be bound.
    explicit RawListener(const char* address = "127.0.0.1", std::uint16_t port = 0);
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    bool listening() const { return listenFd_ >= 0; }
    std::uint16_t port() const { return port_; }

    // Waits for the thread and gives what it received.
    std::string received();

private:
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::string received_;
    std::thread thread_;
};

} // namespace scraper::fetch::testing
