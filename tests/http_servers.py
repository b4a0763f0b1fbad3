"""Scripted HTTP servers on loopback for the end-to-end tests.

A server answers every request head that arrives, on any connection, with the next canned reply
of its script and records the exact request bytes. It stops by itself after a minute.
"""
import selectors
import socket
import threading
import time

DEADLINE_SECONDS = 60


class Reply:
    def __init__(self, data, close_after=False):
        self.data = data
        self.close_after = close_after


class ScriptedServer:
    """Use as a context manager; `port` is known on entry, `requests` is final after exit.

    `requests` holds (connection number, request bytes) pairs in arrival order. "{port}" in a
    reply stands for the server's own port.
    """

    def __init__(self, replies, host="127.0.0.1"):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, 0))
        self._listener.listen(16)
        self._listener.setblocking(False)
        self.port = self._listener.getsockname()[1]
        self._replies = [r if isinstance(r, Reply) else Reply(r) for r in replies]
        for r in self._replies:
            r.data = r.data.replace(b"{port}", str(self.port).encode())
        self.requests = []
        self.connections = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self._listener.close()
        return False

    def _run(self):
        selector = selectors.DefaultSelector()
        selector.register(self._listener, selectors.EVENT_READ, None)
        buffers = {}
        numbers = {}
        next_reply = 0
        end = time.monotonic() + DEADLINE_SECONDS

        def drop(conn):
            selector.unregister(conn)
            conn.close()
            buffers.pop(conn, None)

        while not self._stop.is_set() and time.monotonic() < end:
            for key, _ in selector.select(timeout=0.01):
                if key.fileobj is self._listener:
                    try:
                        conn, _ = self._listener.accept()
                    except BlockingIOError:
                        continue
                    numbers[conn] = self.connections
                    self.connections += 1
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


def response(body, status=b"200 OK", headers=b""):
    """A keep-alive reply framed by Content-Length."""
    return (b"HTTP/1.1 " + status + b"\r\nContent-Length: " + str(len(body)).encode() +
            b"\r\n" + headers + b"\r\n" + body)
