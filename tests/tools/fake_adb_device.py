#!/usr/bin/env python3
"""A phone as the Android debug bridge's server sees it over TCP (the device
side of `adb connect`), just enough for the USB link's tests:

  fake_adb_device.py --listen ADDR:PORT [--model M] [--product P] [--device D]
                     [--forward-host HOST] [--refuse-auth]

Every message is a 24-byte header of six little-endian 32-bit words
(command, arg0, arg1, payload length, payload byte sum, command XOR
0xffffffff) followed by the payload. The server opens with CNXN; the device
answers CNXN with its banner "device::ro.product.name=..;ro.product.model=..;
ro.product.device=..;" which the server shows in `devices -l`. A stream is
opened by OPEN(server id, 0, "tcp:N\\0"); this device connects to
FORWARD_HOST:N and answers OKAY(device id, server id), or CLSE when nothing
listens. Data travels in WRTE messages, each acknowledged by OKAY before the
next WRTE of that stream may be sent; CLSE ends a stream from either side.

`adb reverse` arrives as OPEN(server id, 0, "reverse:forward:tcp:P;tcp:Q"):
the device listens on FORWARD_HOST:P, answers the service's stream with
"OKAY" and closes it; each connection made to P there becomes a stream this
device opens towards the server, OPEN(device id, 0, "tcp:Q"), which the
server connects to the PC's port Q and accepts with OKAY(server id, device
id). "reverse:killforward:tcp:P", "reverse:killforward-all" and
"reverse:list-forward" (lines "host tcp:P tcp:Q") work as the tool expects.

With --refuse-auth the device asks for authentication (AUTH type 1, a
token), refuses every signature (AUTH type 2) with a new token and never
answers the key the server then offers (AUTH type 3), so the server keeps
it unauthorised. Other services (shell, sync...) are refused with
CLSE. One server connection at a time; the program runs until killed.
"""
import argparse
import os
import socket
import struct
import sys
import threading


def command_word(name):
    return struct.unpack("<I", name)[0]


CNXN, AUTH, OPEN, OKAY, WRTE, CLSE = (command_word(n) for n in (b"CNXN", b"AUTH", b"OPEN", b"OKAY", b"WRTE", b"CLSE"))
VERSION = 0x01000001  # the version that lets both sides skip the payload sum
MAX_PAYLOAD = 256 * 1024
AUTH_TOKEN, AUTH_SIGNATURE = 1, 2
HEADER = struct.Struct("<6I")


def log(text):
    print("fake-adb-device: " + text, file=sys.stderr, flush=True)


def read_exactly(sock, count):
    data = bytearray()
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return bytes(data)


class Stream:
    """One forwarded connection: the server's stream `remote_id`, relayed
    to a TCP socket on this device. The relaying thread owns the socket."""

    def __init__(self, local_id, remote_id, sock):
        self.local_id = local_id
        self.remote_id = remote_id  # None until the server accepts a stream this device opened
        self.sock = sock
        self.acknowledged = threading.Semaphore(0)  # OKAY from the server for our last WRTE
        self.accepted = threading.Event()
        self.closed = threading.Event()


class ServerLink:
    """The connection from the debug bridge's server. Messages are written
    under one lock by the reading thread and every stream's thread."""

    def __init__(self, sock, banner, forward_host, refuse_auth):
        self.sock = sock
        self.banner = banner
        self.forward_host = forward_host
        self.refuse_auth = refuse_auth
        self.max_payload = 4096
        self.write_lock = threading.Lock()
        self.streams = {}
        self.next_id = 1
        self.id_lock = threading.Lock()
        self.reverses = {}  # device port -> (listening socket, "tcp:Q")

    def send(self, command, arg0, arg1, payload=b""):
        header = HEADER.pack(command, arg0, arg1, len(payload), sum(payload) & 0xFFFFFFFF, command ^ 0xFFFFFFFF)
        with self.write_lock:
            self.sock.sendall(header + payload)

    def receive(self):
        command, arg0, arg1, length, _, magic = HEADER.unpack(read_exactly(self.sock, HEADER.size))
        if magic != command ^ 0xFFFFFFFF or length > 16 * 1024 * 1024:
            raise ValueError("not a debug bridge message")
        return command, arg0, arg1, read_exactly(self.sock, length)

    def serve(self):
        try:
            while True:
                self.handle(*self.receive())
        except (EOFError, OSError, ValueError) as error:
            log("server link ended: %r" % error)
        finally:
            for stream in list(self.streams.values()):
                self.end_stream(stream, tell_server=False)
            for port in list(self.reverses):
                self.kill_reverse(port)
            self.sock.close()

    def handle(self, command, arg0, arg1, payload):
        if command == CNXN:
            self.max_payload = min(arg1, MAX_PAYLOAD)
            if self.refuse_auth:
                self.send(AUTH, AUTH_TOKEN, 0, os.urandom(20))
            else:
                self.send(CNXN, VERSION, MAX_PAYLOAD, self.banner)
        elif command == AUTH:
            # A signature is refused with a new token; an offered key is left
            # unanswered, as by a phone whose user never confirms it.
            if self.refuse_auth and arg0 == AUTH_SIGNATURE:
                self.send(AUTH, AUTH_TOKEN, 0, os.urandom(20))
        elif command == OPEN:
            service = payload.rstrip(b"\0").decode("utf-8", "replace")
            if service.startswith("reverse:"):
                self.reverse_service(arg0, service[len("reverse:"):])
            else:
                self.open_stream(arg0, service)
        elif command == OKAY:
            stream = self.streams.get(arg1)
            if stream and stream.remote_id is None:
                stream.remote_id = arg0
                stream.accepted.set()
            elif stream:
                stream.acknowledged.release()
        elif command == WRTE:
            stream = self.streams.get(arg1)
            if stream is None:
                return
            try:
                stream.sock.sendall(payload)
            except OSError:
                self.end_stream(stream, tell_server=True)
                return
            self.send(OKAY, stream.local_id, stream.remote_id)
        elif command == CLSE:
            stream = self.streams.get(arg1)
            if stream:
                stream.accepted.set()  # refused: an opening stream waits no longer
                self.end_stream(stream, tell_server=False)

    def new_id(self):
        with self.id_lock:
            self.next_id += 1
            return self.next_id - 1

    # ---- adb reverse --------------------------------------------------------

    def reverse_service(self, remote_id, request):
        log("reverse %s" % request)
        if request.startswith("forward:"):
            spec = request[len("forward:"):]
            if spec.startswith("norebind:"):
                spec = spec[len("norebind:"):]
            device_side, _, pc_side = spec.partition(";")
            if not device_side.startswith("tcp:") or not device_side[4:].isdigit() or not pc_side.startswith("tcp:"):
                self.answer_service(remote_id, b"FAIL" + b"%04x" % 14 + b"cannot bind to")
                return
            port = int(device_side[4:])
            self.kill_reverse(port)
            try:
                listener = socket.create_server((self.forward_host, port))
            except OSError as error:
                text = ("cannot bind listener: %s" % error).encode()
                self.answer_service(remote_id, b"FAIL" + b"%04x" % len(text) + text)
                return
            self.reverses[port] = (listener, pc_side)
            threading.Thread(target=self.accept_reverse, args=(listener, pc_side), daemon=True).start()
            self.answer_service(remote_id, b"OKAY")
        elif request.startswith("killforward:tcp:") and request[16:].isdigit():
            found = self.kill_reverse(int(request[16:]))
            text = b"listener not found"
            self.answer_service(remote_id, b"OKAY" if found else b"FAIL" + b"%04x" % len(text) + text)
        elif request == "killforward-all":
            for port in list(self.reverses):
                self.kill_reverse(port)
            self.answer_service(remote_id, b"OKAY")
        elif request == "list-forward":
            listing = "".join("host tcp:%d %s\n" % (port, pc_side) for port, (_, pc_side) in sorted(self.reverses.items()))
            self.answer_service(remote_id, b"%04x" % len(listing) + listing.encode())
        else:
            self.send(CLSE, 0, remote_id)

    def kill_reverse(self, port):
        entry = self.reverses.pop(port, None)
        if entry is None:
            return False
        try:
            entry[0].shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        entry[0].close()
        log("reverse tcp:%d removed" % port)
        return True

    def answer_service(self, remote_id, answer):
        """Accepts the service's stream, writes its answer and closes it
        once the server has taken the answer."""
        stream = Stream(self.new_id(), remote_id, None)
        self.streams[stream.local_id] = stream
        self.send(OKAY, stream.local_id, remote_id)
        self.send(WRTE, stream.local_id, remote_id, answer)

        def close_when_taken():
            stream.acknowledged.acquire(timeout=5)
            self.streams.pop(stream.local_id, None)
            stream.closed.set()
            try:
                self.send(CLSE, stream.local_id, remote_id)
            except OSError:
                pass
        threading.Thread(target=close_when_taken, daemon=True).start()

    def accept_reverse(self, listener, pc_side):
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return  # removed
            threading.Thread(target=self.open_towards_server, args=(sock, pc_side), daemon=True).start()

    def open_towards_server(self, sock, pc_side):
        stream = Stream(self.new_id(), None, sock)
        self.streams[stream.local_id] = stream
        log("reverse connection: open %s" % pc_side)
        self.send(OPEN, stream.local_id, 0, pc_side.encode() + b"\0")
        if not stream.accepted.wait(10) or stream.closed.is_set():
            log("%s refused by the server" % pc_side)
            self.end_stream(stream, tell_server=False)
            return
        self.relay_to_server(stream)

    def open_stream(self, remote_id, destination):
        log("open %s" % destination)
        port = destination[4:] if destination.startswith("tcp:") else ""
        if not port.isdigit():
            self.send(CLSE, 0, remote_id)
            return
        try:
            target = socket.create_connection((self.forward_host, int(port)), timeout=10)
            target.settimeout(None)
        except OSError as error:
            log("tcp:%s refused: %r" % (port, error))
            self.send(CLSE, 0, remote_id)
            return
        stream = Stream(self.new_id(), remote_id, target)
        self.streams[stream.local_id] = stream
        self.send(OKAY, stream.local_id, remote_id)
        threading.Thread(target=self.relay_to_server, args=(stream,), daemon=True).start()

    def relay_to_server(self, stream):
        try:
            while not stream.closed.is_set():
                data = stream.sock.recv(self.max_payload)
                if not data:
                    break
                self.send(WRTE, stream.local_id, stream.remote_id, data)
                while not stream.acknowledged.acquire(timeout=0.5):
                    if stream.closed.is_set():
                        return
        except OSError:
            pass
        self.end_stream(stream, tell_server=True)

    def end_stream(self, stream, tell_server):
        if stream.closed.is_set():
            return
        stream.closed.set()
        self.streams.pop(stream.local_id, None)
        if stream.sock is not None:
            try:
                stream.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            stream.sock.close()
        if tell_server:
            try:
                self.send(CLSE, stream.local_id, stream.remote_id)
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", required=True, help="ADDR:PORT to accept the server on")
    parser.add_argument("--model", default="SM_A525F")
    parser.add_argument("--product", default="a52q")
    parser.add_argument("--device", default="a52q")
    parser.add_argument("--forward-host", default="127.0.0.1", help="where tcp:N streams are connected")
    parser.add_argument("--refuse-auth", action="store_true")
    options = parser.parse_args()
    host, port = options.listen.rsplit(":", 1)
    banner = ("device::ro.product.name=%s;ro.product.model=%s;ro.product.device=%s;features=shell_v2"
              % (options.product, options.model, options.device)).encode()
    listener = socket.create_server((host, int(port)))
    log("listening on %s" % options.listen)
    while True:
        sock, peer = listener.accept()
        log("server connected from %s:%d" % peer)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        ServerLink(sock, banner, options.forward_host, options.refuse_auth).serve()


if __name__ == "__main__":
    main()
