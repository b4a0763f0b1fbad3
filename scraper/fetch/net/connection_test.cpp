// SPDX-License-Identifier: Apache-2.0
#include "scraper/base/case_name_test_support.h"
#include "scraper/fetch/net/connection.h"
#include "scraper/fetch/testing/connection_test_support.h"
#include "scraper/fetch/testing/tls_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace scraper::fetch {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;
using testing::recv;
using testing::recvLine;
using tlstest::raisedBy;

// ---- reading through the buffer ----

// A connected pair of packet sockets: each piece written is one packet, which the reader's
// recv gets whole and alone, so the split into reads is exactly the split into pieces.
using scraper::base::test::PrintTo;

// Both ends have one owner: reader closes its descriptor as a Connection does, and the destructor
// closes writer unless it is -1, the mark of a moved-from pair.
struct PacketPair {
    Connection reader;
    int writer = -1;

    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so compile
    // only in functions returning void.
    static PacketPair make() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        return {Connection::adopt(ends[0]), ends[1]};
    }
    PacketPair(Connection r, int w) : reader(std::move(r)), writer(w) {}
    // The exchange leaves -1 in the source. Without it both destructors would close the same
    // number, which by then might belong to another descriptor.
    PacketPair(PacketPair&& other) noexcept
        : reader(std::move(other.reader)), writer(std::exchange(other.writer, -1)) {}
    ~PacketPair() {
        if (writer >= 0)
            ::close(writer);
    }
    // Writes the pieces as packets, then the end of the stream.
    void feed(const std::vector<std::string>& pieces) {
        // All pieces are queued before anything is read, in the same thread, so together they must
        // fit the socket's buffer. A piece should not be empty: a packet of no bytes makes recv
        // return 0, which reads like the end of the stream.
        for (const std::string& piece : pieces)
            ASSERT_EQ(::send(writer, piece.data(), piece.size(), 0),
                      static_cast<ssize_t>(piece.size()));
        ::shutdown(writer, SHUT_WR);
    }
};

// The ways a stream is cut into reads: whole, one byte at a time and in two at every position.
std::vector<std::vector<std::string>> deliveries(const std::string& stream) {
    // A stream of n bytes gives n + 1 ways. For "abc" these are {abc}, {a, b, c}, {a, bc} and {ab,
    // c}. The cuts run from 1 to n - 1, so neither half is ever empty.
    std::vector<std::vector<std::string>> ways;
    ways.push_back({stream});
    std::vector<std::string> bytes;
    // The count-and-character constructor keeps zero bytes, which a conversion from a C string
    // would drop.
    for (char c : stream)
        bytes.emplace_back(1, c);
    ways.push_back(bytes);
    for (std::size_t cut = 1; cut < stream.size(); ++cut)
        ways.push_back({stream.substr(0, cut), stream.substr(cut)});
    return ways;
}

// Gives the sizes only, "1 2 " for {a, bc}: together with the case name they identify the cut, and
// the bytes themselves may be unprintable.
std::string describe(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces)
        text += std::to_string(piece.size()) + " ";
    return text;
}

// maxLength goes to recvLine unchanged. A line may come back one byte longer than it, as the
// CutAfterMaxPlusOne case shows.
struct LineCase {
    const char* name;
    std::string stream;
    std::size_t maxLength;
    std::vector<std::string> lines; // the lines before the "" that marks the end
};

class RecvLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(RecvLineTest, SameLinesHoweverTheStreamIsCut) {
    const LineCase& c = GetParam();
    for (const auto& pieces : deliveries(c.stream)) {
        PacketPair pair = PacketPair::make();
        pair.feed(pieces);
        std::vector<std::string> lines;
        // Bounded: every call consumes at least one byte or ends the stream.
        for (std::size_t i = 0; i <= c.stream.size(); ++i) {
            // An empty line of the stream comes back as "\r\n", so an empty result can only mean
            // the end and the loop does not stop early at a blank line.
            std::string line = recvLine(pair.reader, c.maxLength);
            if (line.empty())
                break;
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines) << "pieces of " << describe(pieces);
        // Asks once more after the end: the end must be lasting, and a further call must neither
        // block nor raise.
        EXPECT_EQ(recvLine(pair.reader, c.maxLength), "");
    }
}

// With a limit of 3, "abcdefg\nh\n" is cut once four bytes are held: "abcd", then "efg" up to its
// newline, then "h". In "abcd\r\nx\n" the cut falls just before the CR, so the CR LF left over
// reads as an empty line of its own, while "abc\n" fits and leaves nothing behind. In "a\r\r\nb\n"
// the first CR ends "a" and the CR LF after it is an empty line. A last line without a terminator
// is dropped, not returned.
INSTANTIATE_TEST_SUITE_P(
    Lines, RecvLineTest,
    ::testing::Values(LineCase{"AllTerminators", "a\r\nb\nc\rd\r\n", 100, {"a", "b", "c", "d"}},
                      LineCase{
                          "EmptyLinesAreCrLf", "\r\n\n\rx\n", 100, {"\r\n", "\r\n", "\r\n", "x"}},
                      LineCase{"CrCrLf", "a\r\r\nb\n", 100, {"a", "\r\n", "b"}},
                      LineCase{"ZeroBytes", "a\0b\r\n\0\n"s, 100, {"a\0b"s, "\0"s}},
                      LineCase{"UnfinishedLastLineIsLost", "a\nbc", 100, {"a"}},
                      LineCase{"CutAfterMaxPlusOne", "abcdefg\nh\n", 3, {"abcd", "efg", "h"}},
                      LineCase{"ExactlyMax", "abc\n", 3, {"abc"}},
                      LineCase{"CutBeforeCr", "abcd\r\nx\n", 3, {"abcd", "\r\n", "x"}},
                      LineCase{"HttpHead",
                               "HTTP/1.1 200 OK\r\nA: b\r\n\r\n",
                               1000000,
                               {"HTTP/1.1 200 OK", "A: b", "\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// After a CR the reader has to look for an LF that belongs to it. Here the stream ends instead,
// the cut that feedOnce reports to the parser as StreamEnd::cutAfterCr. The end itself was
// orderly, so no error number is known and the message says so.
TEST(RecvLine, LoneCrAtTheEndIsAnError) {
    PacketPair pair = PacketPair::make();
    pair.feed({"ab\r"});
    EXPECT_THAT(raisedBy([&] { recvLine(pair.reader, 100); }).message,
                "Additional info: No valid socket error code available");
}

TEST(RecvLine, LinesLongerThanTheBuffer) {
    std::string first(5000, 'x');
    std::string second(3999, 'y');
    PacketPair pair = PacketPair::make();
    // Pieces as the peer's writes: the lines cross the 4000-byte buffer in several places.
    std::string stream = first + "\r\n" + second + "\r\nz\n";
    std::vector<std::string> pieces;
    // Pieces must stay below the 4000-byte buffer, since a packet socket discards what does not
    // fit the read. The 9005 bytes make packets of 3000, 3000, 3000 and 5: the first line ends
    // inside the second packet, and the last packet holds the final 'y', its CR LF and "z\n".
    for (std::size_t at = 0; at < stream.size(); at += 3000)
        pieces.push_back(stream.substr(at, 3000));
    pair.feed(pieces);
    EXPECT_EQ(recvLine(pair.reader, 1000000), first);
    EXPECT_EQ(recvLine(pair.reader, 1000000), second);
    EXPECT_EQ(recvLine(pair.reader, 1000000), "z");
    EXPECT_EQ(recvLine(pair.reader, 1000000), "");
}

// The entries pair up: results[i] is what the call asking for sizes[i] bytes must return.
struct RecvCase {
    const char* name;
    std::string stream;
    std::vector<std::size_t> sizes;
    std::vector<std::string> results;
};

class RecvTest : public ::testing::TestWithParam<RecvCase> {};

TEST_P(RecvTest, SameBytesHoweverTheStreamIsCut) {
    const RecvCase& c = GetParam();
    for (const auto& pieces : deliveries(c.stream)) {
        PacketPair pair = PacketPair::make();
        pair.feed(pieces);
        std::vector<std::string> results;
        // The calls share one connection, so each starts where the one before stopped. A call must
        // also gather bytes over several packets, because a short result is allowed only at the
        // end of the stream.
        for (std::size_t size : c.sizes)
            results.push_back(recv(pair.reader, size));
        EXPECT_EQ(results, c.results) << "pieces of " << describe(pieces);
    }
}

// For "hello world" the sizes 5, 0, 100 and 10 give "hello", then "" without consuming anything,
// then the six bytes left because the peer has closed, then "" for the end.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RecvTest,
    ::testing::Values(RecvCase{"ExactThenShortThenClosed",
                               "hello world",
                               {5, 0, 100, 10},
                               {"hello", "", " world", ""}},
                      RecvCase{"ZeroBytesKept", "a\0\0b"s, {2, 2}, {"a\0"s, "\0b"s}},
                      // A size far beyond memory: nothing may be reserved for it up front.
                      RecvCase{"HugeSizeGivesWhatArrived", "abc", {std::size_t{1} << 60}, {"abc"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first packet holds both lines and "bo". Those two bytes wait in the buffer after the second
// line, and recv must take them before it reads "dy" from the socket.
TEST(Recv, LineThenBodyShareTheBuffer) {
    PacketPair pair = PacketPair::make();
    pair.feed({"HTTP/1.0 200 OK\r\n\r\nbo", "dy"});
    EXPECT_EQ(recvLine(pair.reader, 1000000), "HTTP/1.0 200 OK");
    EXPECT_EQ(recvLine(pair.reader, 1000000), "\r\n");
    EXPECT_EQ(recv(pair.reader, 4000), "body");
}

TEST(Recv, ManyBuffersFromAStream) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    Connection reader = Connection::adopt(ends[0]);
    std::string data;
    for (int i = 0; i < 300000; ++i)
        data += static_cast<char>('a' + i % 26);
    // The writer needs its own thread: 300000 bytes are 75 full read buffers, and a send that
    // fills the socket's buffer blocks until the other end reads.
    std::thread writer([&] {
        Connection out = Connection::adopt(ends[1]);
        out.send(data);
        out.close();
    });
    // Leaves seven bytes for the next call, which asks for 100 and can return only once the
    // writer's close has ended the stream.
    std::string got = recv(reader, data.size() - 7);
    got += recv(reader, 100);
    writer.join();
    EXPECT_EQ(got, data);
    EXPECT_EQ(recv(reader, 1), "");
}

// A pipe descriptor makes recv fail with ENOTSOCK, an error that is no disconnection and so must
// raise, both through recv and through the line parser.
TEST(Recv, ReadFailureRaisesTheSystemText) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    Connection notASocket = Connection::adopt(ends[0]);
    ::close(ends[1]);
    auto raised = raisedBy([&] { recv(notASocket, 10); });
    EXPECT_EQ(raised.kind, "OSError");
    EXPECT_EQ(raised.message, "Socket operation on non-socket");
    EXPECT_EQ(raisedBy([&] { recvLine(notASocket, 10); }).message,
              "Socket operation on non-socket");
}

// ---- TCP connections on loopback ----

// A loopback listener on an ephemeral port.
struct Listener {
    int descriptor = -1;
    std::uint16_t port = 0;

    // With listening false the port stays bound but refuses connections. Holding the bind also
    // keeps another process from taking the port while a test dials it.
    explicit Listener(bool listening = true) {
        descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed port asks the kernel for a free one, which getsockname then reports in
        // network byte order.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        EXPECT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length), 0);
        if (listening) {
            // The backlog lets the kernel complete connections before accept() is called, so a
            // test can dial and accept in one thread without a deadlock.
            EXPECT_EQ(::listen(descriptor, 4), 0);
        }
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(descriptor); }
    // Blocks until a connection is there. The caller owns the descriptor returned and closes it.
    int accept() { return ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC); }
};

TEST(Dial, ConnectsByNameAndByAddress) {
    for (const char* host : {"localhost", "127.0.0.1"}) {
        Listener listener;
        Connection client = Connection::dial(host, listener.port);
        EXPECT_TRUE(client.isOpen());
        int server = listener.accept();
        ASSERT_GE(server, 0);
        int flags = fcntl(server, F_GETFD);
        EXPECT_TRUE(flags & FD_CLOEXEC);
        client.send("ping\n");
        char got[5] = {};
        // TCP may deliver the five bytes in parts; MSG_WAITALL waits for them all.
        EXPECT_EQ(::recv(server, got, 5, MSG_WAITALL), 5);
        EXPECT_EQ(std::string(got, 5), "ping\n");
        ::send(server, "pong\r\n", 6, 0);
        EXPECT_EQ(recvLine(client, 100), "pong");
        client.close();
        EXPECT_FALSE(client.isOpen());
        // A result of 0 shows that close() sent the end of the stream to the peer.
        EXPECT_EQ(::recv(server, got, 1, 0), 0);
        ::close(server);
    }
}

TEST(Dial, Ipv6Loopback) {
    if (!tlstest::hasIpv6Loopback())
        GTEST_SKIP() << "this machine cannot listen on ::1";
    int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    Connection client = Connection::dial("::1", ntohs(address.sin6_port));
    EXPECT_TRUE(client.isOpen());
    ::close(listener);
}

struct DialFailure {
    const char* name;
    std::string host;
    bool refusedPort; // dial a loopback port that is bound but not listening
    std::string kind;
    std::string messageEnd;
};

class DialFailureTest : public ::testing::TestWithParam<DialFailure> {};

TEST_P(DialFailureTest, Raises) {
    const DialFailure& c = GetParam();
    // Lives until the end of the test, so the port is still bound, and still refusing, when the
    // dial runs.
    Listener notListening(false);
    // Port 80 is never contacted: the cases that use it fail while the name is resolved.
    std::uint16_t port = c.refusedPort ? notListening.port : 80;
    auto raised = raisedBy([&] { Connection::dial(c.host, port); });
    EXPECT_EQ(raised.kind, c.kind);
    EXPECT_TRUE(raised.message.ends_with(c.messageEnd)) << raised.message;
}

// Names that the resolver rejects without asking a name server, so no query leaves the machine.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialFailureTest,
    ::testing::Values(
        DialFailure{"RefusedByAddress", "127.0.0.1", true, "OSError", "Connection refused"},
        DialFailure{"RefusedByName", "localhost", true, "OSError", "Connection refused"},
        DialFailure{"EmptyHost", "", false, "OSError",
                    "Additional info: Name or service not known"},
        DialFailure{"InvalidName", "no such host", false, "OSError",
                    "Additional info: Name or service not known"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table above compares only the end of the message; this compares all of it, so a prefix added
// to the system text would show here.
TEST(Dial, RefusedMessageIsTheSystemTextAlone) {
    Listener notListening(false);
    EXPECT_EQ(raisedBy([&] { Connection::dial("127.0.0.1", notListening.port); }).message,
              "Connection refused");
}

TEST(Recv, PeerResetReadsAsClosed) {
    for (bool byLine : {false, true}) {
        Listener listener;
        Connection client = Connection::dial("127.0.0.1", listener.port);
        int server = listener.accept();
        // Lingering with a time of zero makes close send a reset (RST) instead of the usual FIN.
        linger abort{1, 0};
        setsockopt(server, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        ::close(server);
        auto raised =
            raisedBy([&] { EXPECT_EQ(byLine ? recvLine(client, 100) : recv(client, 100), ""); });
        EXPECT_FALSE(raised.raised) << raised;
    }
}

// Under the orderly-end rule a close still ends the stream, but a reset in the middle of the data
// raises: it may have cut the data anywhere.
TEST(Recv, OrderlyEndRuleRefusesAReset) {
    for (bool reset : {false, true}) {
        Listener listener;
        Connection client = Connection::dial("127.0.0.1", listener.port);
        int server = listener.accept();
        std::string data(5000, 'd');
        ASSERT_EQ(::send(server, data.data(), data.size(), 0), 5000);
        std::string got;
        // A single read takes at most 4000 of the 5000 bytes, so the peer ends the connection
        // while the client still has to go back to the socket for more.
        EXPECT_EQ(client.recvInto(got, 1000, Connection::EndRule::orderlyEnd), 1000u);
        if (reset) {
            linger abort{1, 0};
            setsockopt(server, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        }
        ::close(server);
        auto raised = raisedBy([&] {
            // After a plain close the remaining 4000 bytes arrive as a short count and the next
            // call returns 0. After a reset a call raises before its count is compared.
            EXPECT_EQ(client.recvInto(got, 1 << 20, Connection::EndRule::orderlyEnd), 4000u);
            EXPECT_EQ(client.recvInto(got, 1 << 20, Connection::EndRule::orderlyEnd), 0u);
        });
        if (reset) {
            EXPECT_EQ(raised.kind, "OSError");
            EXPECT_EQ(raised.message, "Connection reset by peer");
        } else {
            EXPECT_FALSE(raised.raised) << raised;
            EXPECT_EQ(got, data);
        }
    }
}

TEST(Send, PeerGoneEndsTheWriteQuietly) {
    Listener listener;
    Connection client = Connection::dial("127.0.0.1", listener.port);
    int server = listener.accept();
    ::close(server);
    std::string big(1 << 20, 'x');
    // The first writes reach the closed peer and draw a reset; later ones see EPIPE or
    // ECONNRESET, which end the write without an error.
    for (int i = 0; i < 20; ++i) {
        auto raised = raisedBy([&] { client.send(big); });
        ASSERT_FALSE(raised.raised) << raised;
    }
    EXPECT_EQ(recv(client, 10), "");
}

TEST(Send, GivesUpAfterTheRetryLimit) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // In non-blocking mode a full socket buffer gives EAGAIN at once, where a blocking send would
    // wait forever for a reader that never comes.
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    Connection writer = Connection::adopt(ends[0]);
    // Far more than the socket buffers hold, while nobody reads the other end.
    std::string big(64 << 20, 'x');
    auto raised = raisedBy([&] { writer.send(big); });
    EXPECT_EQ(raised.kind, "OSError");
    EXPECT_EQ(raised.message,
              "Resource temporarily unavailable\nAdditional info: Could not send all data.");
    ::close(ends[1]);
}

TEST(Send, WholeTextArrives) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    std::string data(1 << 20, '\0');
    // Seven has no common factor with 256, so the pattern runs through all 256 byte values, zero
    // included, before it repeats; lost bytes or a write stopped at a zero show up in the
    // comparison.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::thread writer([&] {
        Connection out = Connection::adopt(ends[0]);
        out.send(data);
    });
    Connection in = Connection::adopt(ends[1]);
    std::string got = recv(in, data.size());
    writer.join();
    EXPECT_EQ(got, data);
}

TEST(Connection, MoveKeepsOneOwner) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    Connection first = Connection::adopt(ends[0]);
    Connection second = std::move(first);
    EXPECT_FALSE(first.isOpen());
    EXPECT_TRUE(second.isOpen());
    ::send(ends[1], "x\n", 2, 0);
    EXPECT_EQ(recvLine(second, 10), "x");
    { Connection third = std::move(second); }
    // The one owner closed the descriptor: the peer sees the end of the stream.
    char c;
    EXPECT_EQ(::recv(ends[1], &c, 1, 0), 0);
    // second was moved from, so there is no stream left to release; closing it must still be
    // harmless.
    second.close();
    ::close(ends[1]);
}

} // namespace
} // namespace scraper::fetch
