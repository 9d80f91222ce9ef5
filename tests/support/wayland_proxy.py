"""A Wayland proxy between the command and a compositor, on a socket of its own
beside the compositor's, that passes every message on whole, with the file
descriptors it carries, counts and names the messages of the first connection,
and can misbehave on it:

- cut_after=k: forwards the k-th message (either way), then closes both sides;
- drop="interface.event": that event, the first of its name, never reaches
  the client;
- delay=("interface.event", seconds): that event, the first of its name,
  reaches the client that much later, while what follows it is passed on;
- error="interface.event": in that event's place the client gets a protocol
  error (wl_display.error) on the object, and the connection is closed, as a
  compositor ends a client it finds at fault.

A later connection, such as the command's second look, is passed on as it is.

Messages are named "interface.message" where the proxy knows the object: it
follows the objects the client creates through the requests below and
wl_registry.bind; others are "interface#opcode", or "?#opcode". `messages`
holds (direction, name) of the first connection: "->" for a request, "<-"
for an event."""

import array
import os
import select
import socket
import struct
import threading
import time

# interface -> its requests, then its events, by opcode; a name ending in
# "=interface" creates an object of that interface with its first argument.
MESSAGES = {
    "wl_display": (["sync=wl_callback", "get_registry=wl_registry"], ["error", "delete_id"]),
    "wl_registry": (["bind"], ["global", "global_remove"]),
    "wl_callback": ([], ["done"]),
    "zwlr_output_manager_v1": (["create_configuration=zwlr_output_configuration_v1", "stop"],
                               ["head", "done", "finished"]),
    "zwlr_output_configuration_v1": (
        ["enable_head=zwlr_output_configuration_head_v1", "disable_head", "apply", "test",
         "destroy"], ["succeeded", "failed", "cancelled"]),
    "kde_output_management_v2": (["create_configuration=kde_output_configuration_v2"], []),
    "kde_output_configuration_v2": (
        ["enable", "mode", "transform", "position", "scale", "apply", "destroy"],
        ["applied", "failed"]),
}
MOST_FDS = 28  # libwayland's own limit on the descriptors of one send


def _string(data, offset):
    (size,) = struct.unpack_from("<I", data, offset)
    text = data[offset + 4:offset + 4 + max(size - 1, 0)].decode(errors="replace")
    return text, offset + 4 + (size + 3) // 4 * 4


class Link:
    def __init__(self, client, server, faulty):
        self.client = client
        self.server = server
        self.faulty = faulty
        self.pending = {client: b"", server: b""}
        self.fds = {client: [], server: []}  # received, to go with the next message sent on
        self.objects = {1: "wl_display"}
        self.held_since = None  # when the delayed event came
        self.held = []

    def close(self):
        self.client.close()
        self.server.close()
        for fds in self.fds.values():
            for fd in fds:
                os.close(fd)
            fds.clear()


class WaylandProxy:
    def __init__(self, upstream, directory, cut_after=None, drop=None, delay=None, error=None):
        self.upstream = upstream
        self.cut_after = cut_after
        self.drop = drop
        self.delay = delay
        self.error = error
        self.messages = []
        self.dropped = self.erred = self.cut = False
        self.connections = 0
        for number in range(100):
            self.name = "proxy-%d" % number
            self.path = os.path.join(directory, self.name)
            if not os.path.exists(self.path):
                break
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(8)
        self.closing = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def close(self):
        self.closing = True
        self.thread.join(30)
        self.listener.close()
        os.unlink(self.path)

    def names(self, direction):
        return [name for way, name in self.messages if way == direction]

    def _serve(self):
        links = []
        try:
            while not self.closing:
                waiting = [self.listener] + [s for link in links for s in (link.client, link.server)]
                ready, _, _ = select.select(waiting, [], [], 0.05)
                if self.listener in ready:
                    client, _ = self.listener.accept()
                    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    server.connect(self.upstream)
                    links.append(Link(client, server, self.connections == 0))
                    self.connections += 1
                for link in list(links):
                    try:
                        alive = self._relay(link, ready)
                    except OSError:  # reset by either side
                        alive = False
                    if not alive:
                        link.close()
                        links.remove(link)
        finally:
            for link in links:
                link.close()

    def _relay(self, link, ready):
        if link.held and time.monotonic() >= link.held_since + self.delay[1]:
            for message in link.held:
                self._send(link, link.client, message, link.server)
            link.held = []
        for source, target in ((link.server, link.client), (link.client, link.server)):
            if source not in ready:
                continue
            fds = array.array("i")
            data, ancillary, _, _ = source.recvmsg(65536, socket.CMSG_SPACE(MOST_FDS * fds.itemsize))
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                    fds.frombytes(payload[:len(payload) - len(payload) % fds.itemsize])
            link.fds[source] += list(fds)
            if not data:
                return False
            link.pending[source] += data
            while len(link.pending[source]) >= 8:
                (size,) = struct.unpack_from("<I", link.pending[source], 4)
                size >>= 16
                if size < 8 or len(link.pending[source]) < size:
                    break
                message = link.pending[source][:size]
                link.pending[source] = link.pending[source][size:]
                if not self._pass(link, source, target, message):
                    return False
        return True

    def _pass(self, link, source, target, message):
        """Passes one message on; False once the connection is to end."""
        name = self._name(link, message, source is link.client)
        if not link.faulty:
            self._send(link, target, message, source)
            return True
        direction = "->" if source is link.client else "<-"
        self.messages.append((direction, name))
        if direction == "<-":
            if name == self.drop and not self.dropped:
                self.dropped = True
                return True
            if name == self.error and not self.erred:
                self.erred = True
                (sender,) = struct.unpack_from("<I", message)
                text = b"refused by the proxy\0"
                text += b"\0" * (-len(text) % 4)
                error = struct.pack("<IIIII", 1, (20 + len(text)) << 16, sender, 0,
                                    len(b"refused by the proxy\0")) + text
                self._send(link, link.client, error)
                return False
            if self.delay is not None and name == self.delay[0] and link.held_since is None:
                link.held_since = time.monotonic()
                link.held.append(message)
                return True
        self._send(link, target, message, source)
        if len(self.messages) == self.cut_after:
            self.cut = True
            return False
        return True

    def _send(self, link, target, message, source=None):
        fds = link.fds[source] if source is not None else []
        if fds:
            target.sendmsg([message], [(socket.SOL_SOCKET, socket.SCM_RIGHTS,
                                        array.array("i", fds).tobytes())])
            for fd in fds:
                os.close(fd)
            fds.clear()
        else:
            target.sendall(message)

    @staticmethod
    def _name(link, message, request):
        sender, word = struct.unpack_from("<II", message)
        opcode = word & 0xFFFF
        interface = link.objects.get(sender, "?")
        table = MESSAGES.get(interface, ([], []))[0 if request else 1]
        if opcode >= len(table):
            return "%s#%d" % (interface, opcode)
        name, _, created = table[opcode].partition("=")
        if request and created:
            (new,) = struct.unpack_from("<I", message, 8)
            link.objects[new] = created
        elif request and interface == "wl_registry" and name == "bind":
            kind, offset = _string(message, 12)
            (new,) = struct.unpack_from("<I", message, offset + 4)
            link.objects[new] = kind
        return interface + "." + name
