"""An X protocol proxy on a Unix socket, between the command and a private X
server, that counts the client's requests and can misbehave:

- cut_after=k: forwards the k-th request, then closes both sides at once;
  with server_stays=True, only the client's side: the server's stays open,
  so that the server carries out all it was sent, until after_first has run;
- fail=(major, minor, n): answers the n-th request with those opcodes with an
  X error in the server's place: the server gets a GetInputFocus instead, so
  that the sequence numbers stay in step, and its reply is swapped for the
  error, which so arrives in order after the answers to earlier requests;
- rewrite=(major, minor, offset, size, value): in the first reply to a request
  with those opcodes, overwrites the little-endian field of size bytes (1, 2
  or 4) at offset with value, or with value(old) when value is a function;
- meanwhile=f: calls f() once, after the client has its setup reply and before
  its first request goes on, as another client's change would fall;
- drop=(major, minor, n): the reply to the n-th request with those opcodes
  never reaches the client;
- hold=(major, minor, n): neither that reply nor anything the server sends
  after it reaches the client, and the connection stays open;
- mute=True: takes the connection and never answers, as a hung server would;
- refuse=reason: answers the setup with a refusal giving those bytes as its
  reason, as the server would in its own words, and hangs up;
- edit=(major, minor, f): every reply to a request with those opcodes is
  replaced by f(reply), of the same length;
- hold_requests=(major, minor, n): neither that request nor any after it
  reaches the server, and the connection stays open;
- after_first=f: calls f() once the first connection has ended, before the
  proxy takes another;
- config_time=randr: holds every connection to what the RandR protocol asks
  and Xorg no longer checks: a SetCrtcConfig (randr being RandR's major
  opcode) whose configuration time stamp is not the one the latest
  GetScreenResourcesCurrent reply gave, on any connection, is answered
  InvalidConfigTime in the server's place, and never reaches it;
- tcp=True: listens on 127.0.0.1, port 6000 + the display number, and no
  Unix socket, as a server reached over TCP only;
- setup=f: the server's setup reply on every connection is replaced by
  f(reply).

The faults and counts are those of the first connection (of the first n with
clients=n); a later one, such as the command's second look at the screen, is
passed on as it is.

The proxy numbers the requests as the server does, and reads the sequence
number in each reply, error and event, so it knows which request a reply
answers. With clients=n it serves n connections at once from one thread and
records every reply in `replies` as (turn, client pid, (major, minor), bytes),
where turn counts the passes of its loop: a reply read in a later turn was
sent by the server after one read in an earlier turn, as the server had
written both before the earlier pass looked. Little-endian clients only (XCB
on x86)."""

import os
import select
import socket
import struct
import threading

GET_INPUT_FOCUS = 43
GET_SCREEN_RESOURCES_CURRENT = 25
SET_CRTC_CONFIG = 21
INVALID_CONFIG_TIME = 1
BAD_MATCH = 8
REPLY = 1
GENERIC_EVENT = 35
FIELD = {1: "<B", 2: "<H", 4: "<I"}


class Link:
    """One client's connection and what the proxy knows about it."""

    def __init__(self, client, server, counted):
        self.client = client
        self.server = server
        self.counted = counted  # its requests are counted and its faults made
        self.pid = struct.unpack("3i", client.getsockopt(
            socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i")))[0]
        self.pending = b""  # from the client, not yet a whole request
        self.answers = b""  # from the server, not yet a whole message
        self.setup_done = False
        self.answered = False  # the server's setup reply went through
        self.requests = 0
        self.opcodes = {}  # 16-bit sequence number of a request -> (major, minor)
        self.failing = {}  # sequence number -> opcodes of a request to answer with an error
        self.dropping = set()  # sequence numbers of replies to drop
        self.stale = set()  # sequence numbers of SetCrtcConfig refused for their time stamp
        self.holding = None  # sequence number of the reply from which on all is held
        self.held = False

    def close(self):
        self.client.close()
        if self.server is not None:
            self.server.close()


class XProxy:
    def __init__(self, upstream_display, cut_after=None, fail=None, rewrite=None, clients=1,
                 meanwhile=None, drop=None, hold=None, mute=False, hang_up=False,
                 refuse=None, edit=None, hold_requests=None, after_first=None, config_time=None,
                 tcp=False, setup=None, server_stays=False):
        self.upstream = "/tmp/.X11-unix/X" + upstream_display.lstrip(":")
        self.cut_after = cut_after
        self.server_stays = server_stays
        self.kept = []  # the server's side of a link cut with server_stays
        self.fail = fail
        self.rewrite = rewrite
        self.clients = clients
        self.meanwhile = meanwhile
        self.drop = drop
        self.hold = hold
        self.mute = mute
        self.hang_up = hang_up  # every connection closed as it is taken, unanswered
        self.refuse = refuse
        self.edit = edit
        self.hold_requests = hold_requests
        self.after_first = after_first
        self.holding_requests = False
        self.tcp = tcp
        self.config_time = config_time
        self.setup = setup
        self.latest_config = None
        self.stale = 0  # SetCrtcConfig requests refused for their time stamp
        self.dropped = False
        self.requests = 0
        self.seen = []  # (major, minor) of every request
        self.failed = False
        self.rewritten = None  # (old, new) once a reply was rewritten
        self.replies = []
        self.listener, number = self._listen_tcp() if tcp else self._listen()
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
            listener.listen(8)
            return listener, number
        raise RuntimeError("no free display number for the proxy")

    @staticmethod
    def _listen_tcp():
        for number in range(700, 800):
            if os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            abstract = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                abstract.bind("\0/tmp/.X11-unix/X%d" % number)  # free there too
                listener.bind(("127.0.0.1", 6000 + number))
            except OSError:
                listener.close()
                continue
            finally:
                abstract.close()
            listener.listen(8)
            return listener, number
        raise RuntimeError("no free display number for the proxy")

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the loop if no one came
        except OSError:
            pass
        self.listener.close()
        self.thread.join(30)

    def _serve(self):
        links = []
        accepted = 0
        turn = 0
        try:
            while True:
                waiting = [self.listener]
                for link in links:
                    waiting += [link.client] + ([link.server] if link.server else [])
                try:
                    ready, _, _ = select.select(waiting, [], [], 30)
                except ValueError:  # closed meanwhile
                    return
                if not ready:
                    return
                turn += 1
                if self.listener in ready:
                    try:
                        client, _ = self.listener.accept()
                    except OSError:
                        return
                    if self.hang_up:
                        client.close()
                        continue
                    if self.refuse is not None:
                        self._refuse(client)
                        continue
                    server = None
                    if not self.mute:
                        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                        server.connect(self.upstream)
                    links.append(Link(client, server, accepted < self.clients))
                    accepted += 1
                for link in list(links):
                    if not self._relay(link, ready, turn):
                        link.close()
                        links.remove(link)
                        if self.after_first is not None and link.counted:
                            self.after_first()
                            self.after_first = None
                        for kept in self.kept:
                            kept.close()
                        self.kept = []
        finally:
            for link in links:
                link.close()

    def _relay(self, link, ready, turn):
        """Passes on what is ready on one link; False once the link is to end,
        as when either end hung up: a client may go before a reply it never
        waits for, as a server allows, and the other links go on."""
        try:
            return self._pass_on(link, ready, turn)
        except (BrokenPipeError, ConnectionResetError):
            return False

    def _pass_on(self, link, ready, turn):
        if link.server in ready:
            data = link.server.recv(65536)
            if not data:
                return False
            link.answers += data
            if not link.answered:
                size = self._setup_reply_size(link.answers)
                if size is not None:
                    reply = link.answers[:size]
                    if self.setup is not None:
                        reply = self.setup(reply)
                    link.client.sendall(reply)
                    link.answers = link.answers[size:]
                    link.answered = True
            while link.answered and (size := self._message_size(link.answers)) is not None:
                message, link.answers = link.answers[:size], link.answers[size:]
                link.client.sendall(self._answer(link, message, turn))
        if link.client in ready:
            data = link.client.recv(65536)
            if not data:
                return False
            if link.server is None:
                return True  # mute: read, never answered
            link.pending += data
            if not link.setup_done:
                size = self._setup_size(link.pending)
                if size is None:
                    return True
                link.server.sendall(link.pending[:size])
                link.pending = link.pending[size:]
                link.setup_done = True
            while (size := self._request_size(link.pending)) is not None:
                request, link.pending = link.pending[:size], link.pending[size:]
                if not self._forward(link, request):
                    return False
        return True

    def _refuse(self, client):
        """Reads the client's setup, answers it with a refusal, hangs up."""
        data = b""
        with client:
            while (size := self._setup_size(data)) is None:
                more = client.recv(65536)
                if not more:
                    return
                data += more
            reason = self.refuse + bytes(-len(self.refuse) % 4)
            client.sendall(struct.pack("<BBHHH", 0, len(self.refuse), 11, 0, len(reason) // 4)
                           + reason)

    @staticmethod
    def _setup_size(data):
        if len(data) < 12:
            return None
        name, auth = struct.unpack_from("<HH", data, 6)
        size = 12 + (name + 3) // 4 * 4 + (auth + 3) // 4 * 4
        return size if len(data) >= size else None

    @staticmethod
    def _setup_reply_size(data):
        # Success, refusal and "authenticate" alike: 8 bytes, then length units.
        if len(data) < 8:
            return None
        (units,) = struct.unpack_from("<H", data, 6)
        size = 8 + units * 4
        return size if len(data) >= size else None

    @staticmethod
    def _message_size(data):
        """Replies and generic events carry a length; errors and events are 32 bytes."""
        if len(data) < 32:
            return None
        kind = data[0] & 0x7F
        size = 32
        if kind == REPLY or kind == GENERIC_EVENT:
            (units,) = struct.unpack_from("<I", data, 4)
            size += units * 4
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

    def _answer(self, link, message, turn):
        """The server's message as the client is to see it."""
        (sequence,) = struct.unpack_from("<H", message, 2)
        if self.config_time is not None and message[0] == REPLY:
            opcodes = link.opcodes.get(sequence)
            if opcodes == (self.config_time, GET_SCREEN_RESOURCES_CURRENT):
                (self.latest_config,) = struct.unpack_from("<I", message, 12)
            if sequence in link.stale:
                link.stale.discard(sequence)
                return struct.pack("<BBHII20x", REPLY, INVALID_CONFIG_TIME, sequence, 0, 0)
        if not link.counted:
            return message
        if link.holding == sequence:
            link.held = True
        if link.held:
            return b""
        if message[0] != REPLY:
            return message
        if sequence in link.dropping:
            link.dropping.discard(sequence)
            self.dropped = True
            return b""
        if sequence in link.failing:
            major, minor = link.failing.pop(sequence)
            return struct.pack("<BBHIHB21x", 0, BAD_MATCH, sequence, 0, minor, major)
        opcodes = link.opcodes.get(sequence)
        self.replies.append((turn, link.pid, opcodes, message))
        if self.edit is not None and opcodes == self.edit[:2]:
            message = self.edit[2](message)
        if self.rewrite is None or self.rewritten is not None:
            return message
        major, minor, offset, size, value = self.rewrite
        if opcodes != (major, minor) or offset + size > len(message):
            return message
        (old,) = struct.unpack_from(FIELD[size], message, offset)
        new = value(old) if callable(value) else value
        self.rewritten = (old, new)
        patched = bytearray(message)
        struct.pack_into(FIELD[size], patched, offset, new & (1 << size * 8) - 1)
        return bytes(patched)

    def _forward(self, link, request):
        """Passes one request on; False once the connection is to end."""
        if self.config_time is not None:
            sequence = (link.requests + 1) & 0xFFFF
            link.opcodes[sequence] = (request[0], request[1])
            if (request[0], request[1]) == (self.config_time, SET_CRTC_CONFIG) and \
                    struct.unpack_from("<I", request, 12)[0] != self.latest_config:
                self.stale += 1
                link.stale.add(sequence)
                request = struct.pack("<BBH", GET_INPUT_FOCUS, 0, 1)
                if not link.counted:
                    link.requests += 1
                    link.server.sendall(request)
                    return True
        if not link.counted:
            link.requests += 1
            link.server.sendall(request)
            return True
        if self.meanwhile is not None:
            self.meanwhile()
            self.meanwhile = None
        self.requests += 1
        link.requests += 1
        major, minor = request[0], request[1]
        self.seen.append((major, minor))
        sequence = link.requests & 0xFFFF
        link.opcodes[sequence] = (major, minor)
        nth = (major, minor, self.seen.count((major, minor)))
        if self.drop == nth:
            link.dropping.add(sequence)
        if self.hold == nth:
            link.holding = sequence
        if self.hold_requests == nth:
            self.holding_requests = True
        if self.holding_requests:
            return True
        if self.fail == nth:
            self.failed = True
            link.failing[sequence] = (major, minor)
            request = struct.pack("<BBH", GET_INPUT_FOCUS, 0, 1)
        link.server.sendall(request)
        if self.requests == self.cut_after and self.server_stays:
            self.kept.append(link.server)
            link.server = None
        return self.requests != self.cut_after
