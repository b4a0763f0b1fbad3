# SPDX-License-Identifier: Apache-2.0
"""Servers on loopback for the end-to-end tests, each on a thread of its own.

Every server here listens on a port of its own on 127.0.0.1 (or ::1), is used as a context
manager (`port` is known on entry; what it records is final after exit), counts the connections
it accepts in `connections` and stops by itself after a deadline. `ScriptedServer` answers with
canned replies; `StreamServer` hands each connection to a function that writes the answer;
`TlsServer` records what a TLS client shows of itself.
"""
import selectors
import socket
import ssl
import struct
import threading
import time

from ports import free_port, has_ipv6_loopback  # noqa: F401 (the servers' users take them here)

DEADLINE_SECONDS = 60


def response(body, status=b"200 OK", headers=b""):
    """A keep-alive reply framed by Content-Length."""
    return (b"HTTP/1.1 " + status + b"\r\nContent-Length: " + str(len(body)).encode() +
            b"\r\n" + headers + b"\r\n" + body)


def reset(conn):
    """Closes conn with a reset instead of an orderly end (SO_LINGER with time 0)."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


class LoopbackServer:
    """The listener, the thread and the deadline; a subclass serves in _run while _running().

    `requests` holds (connection number, request bytes) pairs in arrival order.
    """

    def __init__(self, host="127.0.0.1", deadline=DEADLINE_SECONDS):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, 0))
        self._listener.listen(16)
        self._listener.settimeout(0.05)
        self.port = self._listener.getsockname()[1]
        self.connections = 0
        self.requests = []
        self._deadline = deadline
        self._end = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._end = time.monotonic() + self._deadline
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self._listener.close()
        return False

    def _running(self):
        return not self._stop.is_set() and time.monotonic() < self._end

    def _accept(self):
        """The next connection and its number, or (None, None) when none came in a moment."""
        try:
            conn, _ = self._listener.accept()
        except OSError:
            return None, None
        self.connections += 1
        return conn, self.connections - 1

    def _run(self):
        raise NotImplementedError


class Reply:
    def __init__(self, data, close_after=False):
        self.data = data
        self.close_after = close_after


class ScriptedServer(LoopbackServer):
    """Answers every request head that arrives, on any connection, with the next reply of its
    script (bytes or Reply); once the script is spent it closes the connection instead.
    "{port}" in a reply stands for the server's own port.
    """

    def __init__(self, replies, host="127.0.0.1"):
        super().__init__(host)
        self._replies = [r if isinstance(r, Reply) else Reply(r) for r in replies]
        for r in self._replies:
            r.data = r.data.replace(b"{port}", str(self.port).encode())

    def _run(self):
        selector = selectors.DefaultSelector()
        selector.register(self._listener, selectors.EVENT_READ, None)
        buffers = {}
        numbers = {}
        next_reply = 0

        def drop(conn):
            selector.unregister(conn)
            conn.close()
            buffers.pop(conn, None)

        while self._running():
            for key, _ in selector.select(timeout=0.01):
                if key.fileobj is self._listener:
                    conn, number = self._accept()
                    if conn is None:
                        continue
                    numbers[conn] = number
                    buffers[conn] = b""
                    selector.register(conn, selectors.EVENT_READ, None)
                    continue
                conn = key.fileobj
                try:
                    data = conn.recv(65536)
                except (ConnectionError, OSError):
                    data = b""
                if not data:
                    drop(conn)
                    continue
                buffers[conn] += data
                while conn in buffers and b"\r\n\r\n" in buffers[conn]:
                    head, rest = buffers[conn].split(b"\r\n\r\n", 1)
                    buffers[conn] = rest
                    self.requests.append((numbers[conn], head + b"\r\n\r\n"))
                    if next_reply == len(self._replies):
                        drop(conn)
                        break
                    reply = self._replies[next_reply]
                    next_reply += 1
                    try:
                        conn.settimeout(10)
                        conn.sendall(reply.data)
                        conn.setblocking(False)
                    except OSError:
                        drop(conn)
                        break
                    if reply.close_after:
                        drop(conn)
                        break
        for conn in list(buffers):
            drop(conn)
        selector.close()


class StreamServer(LoopbackServer):
    """For each accepted connection (at most `connections`, one after another) reads the
    request head and calls serve(conn, number), which writes the answer (made on the fly, so
    that huge bodies are never stored) and may end the connection itself (reset() for example);
    otherwise it is closed after serve returns. With a TLS context each connection is wrapped
    first, and closing it sends no close notify.
    """

    def __init__(self, serve, connections=1, tls=None, deadline=DEADLINE_SECONDS):
        super().__init__(deadline=deadline)
        self._serve = serve
        self._most = connections
        self._tls = tls

    def _run(self):
        while self.connections < self._most and self._running():
            conn, number = self._accept()
            if conn is None:
                continue
            conn.settimeout(max(1.0, self._end - time.monotonic()))
            try:
                if self._tls is not None:
                    conn = self._tls.wrap_socket(conn, server_side=True)
                head = b""
                while b"\r\n\r\n" not in head and len(head) < 65536:
                    data = conn.recv(65536)
                    if not data:
                        break
                    head += data
                self.requests.append((number, head))
                if b"\r\n\r\n" in head:
                    self._serve(conn, number)
            except (ssl.SSLError, OSError):
                pass  # the tool gave up on this connection
            finally:
                conn.close()


class TlsServer(LoopbackServer):
    """Answers each request head with reply over TLS with identity (certificate and key
    paths). `seen` holds one dict per connection: the SNI name, whether the handshake completed
    and every byte received, read until the client closes so that nothing it sends goes unseen.
    """

    def __init__(self, identity, reply, host="127.0.0.1"):
        super().__init__(host)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(*identity)
        self.context.sni_callback = self._sni
        self.reply = reply
        self.seen = []

    def _sni(self, sock, name, context):
        sock.scraper_sni = name

    def _run(self):
        while self._running():
            conn, _ = self._accept()
            if conn is None:
                continue
            seen = {"sni": None, "handshake": False, "received": b""}
            self.seen.append(seen)
            conn.settimeout(10)
            tls = None
            try:
                tls = self.context.wrap_socket(conn, server_side=True,
                                               do_handshake_on_connect=False)
                tls.scraper_sni = None
                try:
                    tls.do_handshake()
                finally:
                    seen["sni"] = tls.scraper_sni
                seen["handshake"] = True
                while b"\r\n\r\n" not in seen["received"]:
                    data = tls.recv(65536)
                    if not data:
                        break
                    seen["received"] += data
                if b"\r\n\r\n" in seen["received"]:
                    tls.sendall(self.reply)
                while True:
                    data = tls.recv(65536)
                    if not data:
                        break
                    seen["received"] += data
            except (ssl.SSLError, OSError):
                pass
            finally:
                (tls or conn).close()
