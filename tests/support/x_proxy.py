"""A one-connection X protocol proxy on a Unix socket, between the command and
a private X server, that counts the client's requests and can misbehave:

- cut_after=k: forwards the k-th request, then closes both sides at once;
- fail=(major, minor, n): answers the n-th request with those opcodes with an
  X error in the server's place, and hands the server a NoOperation instead so
  that the sequence numbers stay in step.

Little-endian clients only (XCB on x86)."""

import os
import select
import socket
import struct
import threading

NO_OPERATION = 127
BAD_MATCH = 8


class XProxy:
    def __init__(self, upstream_display, cut_after=None, fail=None):
        self.upstream = "/tmp/.X11-unix/X" + upstream_display.lstrip(":")
        self.cut_after = cut_after
        self.fail = fail
        self.requests = 0
        self.seen = []  # (major, minor) of every request
        self.failed = False
        self.listener, number = self._listen()
        self.display = ":%d" % number
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    @staticmethod
    def _listen():
        # XCB tries the abstract socket first; a free number there is ours.
        for number in range(600, 700):
            if os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                listener.bind("\0/tmp/.X11-unix/X%d" % number)
            except OSError:
                listener.close()
                continue
            listener.listen(1)
            return listener, number
        raise RuntimeError("no free display number for the proxy")

    def close(self):
        self.listener.close()
        self.thread.join(30)

    def _serve(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.connect(self.upstream)
        try:
            self._relay(client, server)
        finally:
            client.close()
            server.close()

    def _relay(self, client, server):
        pending = b""
        setup_done = False
        while True:
            ready, _, _ = select.select([client, server], [], [], 30)
            if not ready:
                return
            if server in ready:
                data = server.recv(65536)
                if not data:
                    return
                client.sendall(data)
            if client in ready:
                data = client.recv(65536)
                if not data:
                    return
                pending += data
                if not setup_done:
                    size = self._setup_size(pending)
                    if size is None:
                        continue
                    server.sendall(pending[:size])
                    pending = pending[size:]
                    setup_done = True
                while (size := self._request_size(pending)) is not None:
                    request, pending = pending[:size], pending[size:]
                    if not self._forward(request, client, server):
                        return

    @staticmethod
    def _setup_size(data):
        if len(data) < 12:
            return None
        name, auth = struct.unpack_from("<HH", data, 6)
        size = 12 + (name + 3) // 4 * 4 + (auth + 3) // 4 * 4
        return size if len(data) >= size else None

    @staticmethod
    def _request_size(data):
        if len(data) < 4:
            return None
        (units,) = struct.unpack_from("<H", data, 2)
        if units == 0:  # BIG-REQUESTS: the length follows the header
            if len(data) < 8:
                return None
            (units,) = struct.unpack_from("<I", data, 4)
        size = units * 4
        return size if len(data) >= size else None

    def _forward(self, request, client, server):
        """Passes one request on; False once the connection is to end."""
        self.requests += 1
        major, minor = request[0], request[1]
        self.seen.append((major, minor))
        if self.fail == (major, minor, self.seen.count((major, minor))):
            self.failed = True
            sequence = self.requests & 0xFFFF
            client.sendall(struct.pack("<BBHIHB21x", 0, BAD_MATCH, sequence, 0, minor, major))
            request = bytes([NO_OPERATION]) + request[1:]
        server.sendall(request)
        return self.requests != self.cut_after
