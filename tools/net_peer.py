#!/usr/bin/env python3
"""Loopback peers for the socket tests, written from the engine's wire tables.

    net_peer.py framed [--greeting ok|wrong|bye|silent|close] [--confirm ok|wrong|bye]
    net_peer.py raw
    net_peer.py udp
    net_peer.py tcpclient <port> [--handshake none|ok|bad|leave] [--send hex,hex..] [--sendraw hex] [--hold H]
    net_peer.py udpclient <port> [--send hex,hex..] [--framed 0|1] [--hold H]
    net_peer.py wsraw <port> [--frames spec,spec..] [--split 0|1] [--request lower|plain] [--hold H]
    net_peer.py wsserver [--cert pem --key pem] [--reply echo|echo-ping-close|403|badaccept]
    net_peer.py relay <port> [--seed n] [--drop p] [--dup p] [--reorder p]
    net_peer.py relysend <port> [--payloads hex,..] [--flip 1] [--plain hex] [--hold H]
    net_peer.py wsclient <url> [--send t:text,b:hex..] [--ping hex] [--hold H] [--ca file]
    net_peer.py wallpaper [--port n] [--message json]

Each listens on 127.0.0.1 at a free port, prints "PORT <n>" and serves until
killed, writing one line per event to stdout ("GOT <hex>" for every packet or
read it received). The framed server speaks the engine's connection
handshake (greeting, 16-byte reply, 12-byte confirmation; "WF:BYE" refuses)
and echoes every framed packet back framed. The raw server echoes what it
reads; the UDP peer sends every datagram back to its sender unchanged.

The wallpaper host listens on 127.0.0.1 at --port (default 38183, the only
port the engine's wallpaper client connects to; while another process holds
it, the bind is retried for up to 30 s) and prints "PORT <n>" once bound.
It speaks the client's packets (a 32-bit little-endian length, then that
many bytes of JSON text): "CONNECTED" per client, --message sent to it as one
packet, "GOT <text>" per packet received, "EOF" when the client closed.

The clients connect to an engine server on 127.0.0.1 (printing "PORT <n>"
once connected) and print what they receive the same way: "GREETING <hex>"
and "CONFIRMED" for the handshake, "GOT <hex>" per read or message, "EOF"
when the engine closed, "LEFT" once they left. The WebSocket client (python
websockets, /usr/bin/python3 only) prints "GOT t:<text>" or "GOT b:<hex>",
"PONG" and "CLOSE <code>" as it sees the engine's close.

A client's --hold H is how long it waits for more before it leaves: H
seconds of quiet, or "told": until the engine closes or a line comes on its
standard input (the test telling it to leave), however long that takes.
"""
import base64
import hashlib
import os
import random
import select
import socket
import struct
import sys
import threading
import time
import zlib

PACKET_MAGIC = 0xDEADC0DE
GREETING = b"WF:Studio-Connect\0"
REPLY = struct.pack("<4I", 0xCAFEBABE, 0xDEADB00B, 16, 0)
CONFIRMATION = struct.pack("<3I", 0xDEAFBEAD, 0xF00DBEEB, 12)
REFUSAL = b"WF:BYE"

# Seconds a peer waits for an answer the engine owes it: long, so that a busy
# machine only makes a test slower (the tests wait as long).
BOUND = 30

out_lock = threading.Lock()


def say(text):
    with out_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def hold_of(options, default):
    """The client's --hold: seconds as a float, or None for "told"."""
    hold = options.get("--hold", default)
    return None if hold == "told" else float(hold)


def wait_readable(sock, hold):
    """Before a read under a hold: False when the test said to leave (a line
    or the end of standard input), else True once the socket is readable or
    (for a time hold) at once: the read itself times out."""
    if hold is not None:
        return True
    ready, _, _ = select.select([sock, sys.stdin], [], [])
    if sys.stdin in ready:
        sys.stdin.readline()
        return False
    return True


def frame(payload):
    return struct.pack("<3I", PACKET_MAGIC, 12, len(payload)) + payload


def serve_framed(conn, greeting, confirm):
    if greeting == "silent":
        while conn.recv(4096):
            pass
        return
    if greeting == "close":
        return
    if greeting == "bye":
        conn.sendall(REFUSAL)
        return
    conn.sendall(b"WF:Studio-Connect?" if greeting == "wrong" else GREETING)
    reply = read_exact(conn, 16)
    if reply != REPLY:
        say("LOGIN FAILED")
        return
    if confirm == "bye":
        conn.sendall(REFUSAL)
        return
    conn.sendall(struct.pack("<3I", 0xDEAFBEAD, 0xF00DBEEB, 13) if confirm == "wrong" else CONFIRMATION)
    say("CONNECTED")
    while True:
        header = read_exact(conn, 12)
        if header is None:
            return
        magic, size, length = struct.unpack("<3I", header)
        if magic != PACKET_MAGIC or size != 12:
            say("MALFORMED")
            return
        payload = read_exact(conn, length)
        if payload is None:
            return
        say("GOT " + payload.hex())
        conn.sendall(frame(payload))


def serve_raw(conn):
    while True:
        data = conn.recv(65536)
        if not data:
            return
        say("GOT " + data.hex())
        conn.sendall(data)


def tcp_client(port, options):
    c = socket.create_connection(("127.0.0.1", port))
    say("PORT %d" % port)
    shake = options.get("--handshake", "none")
    if shake != "none":
        greeting = read_exact(c, 18)
        say("GREETING " + greeting.hex() if greeting else "EOF")
        if shake == "leave" or greeting is None:
            c.close()
            say("LEFT")
            return
        c.sendall(REPLY if shake == "ok" else b"\x01" * 16)
        if shake == "ok":
            confirmation = read_exact(c, 12)
            say("CONFIRMED" if confirmation == CONFIRMATION else "NOT CONFIRMED")
    for item in filter(None, options.get("--send", "").split(",")):
        data = bytes.fromhex(item)
        c.sendall(frame(data) if shake == "ok" else data)
    if "--sendraw" in options:
        c.sendall(bytes.fromhex(options["--sendraw"]))
    hold = hold_of(options, "0.5")
    c.settimeout(hold)
    try:
        while wait_readable(c, hold):
            data = c.recv(65536)
            if not data:
                say("EOF")
                break
            say("GOT " + data.hex())
    except (socket.timeout, OSError):
        pass
    c.close()
    say("LEFT")


def udp_client(port, options):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    say("PORT %d" % port)
    say("FROM %d" % s.getsockname()[1])
    for item in filter(None, options.get("--send", "").split(",")):
        data = bytes.fromhex(item)
        s.sendto(frame(data) if options.get("--framed") == "1" else data, ("127.0.0.1", port))
    say("SENT")
    hold = hold_of(options, "1")
    s.settimeout(hold)
    try:
        while wait_readable(s, hold):
            data, _ = s.recvfrom(65536)
            say("GOT " + data.hex())
    except (socket.timeout, OSError):
        pass
    say("LEFT")


def ws_client(url, options):
    import asyncio
    import ssl

    import websockets

    async def run():
        context = None
        if url.startswith("wss:"):
            context = ssl.create_default_context(cafile=options.get("--ca"))
        say("PORT 0")
        # --retry: the server may not be listening yet (a runner starting up).
        for attempt in range(int(float(options.get("--retry", "0")) * 10) + 1):
            try:
                ws = await websockets.connect(url, ssl=context, ping_interval=None, max_size=None)
                break
            except OSError:
                if attempt * 0.1 >= float(options.get("--retry", "0")):
                    raise
                await asyncio.sleep(0.1)
        try:
            say("OPEN")
            if "--ping" in options:
                waiter = await ws.ping(bytes.fromhex(options["--ping"]))
                await asyncio.wait_for(waiter, BOUND)
                say("PONG")
            for item in filter(None, options.get("--send", "").split(",")):
                kind, _, value = item.partition(":")
                await ws.send(value if kind == "t" else bytes.fromhex(value))
            hold = hold_of(options, "1")
            told = asyncio.Event()
            if hold is None:
                asyncio.get_running_loop().add_reader(sys.stdin.fileno(), told.set)
            try:
                while True:
                    if hold is None:
                        receive = asyncio.ensure_future(ws.recv())
                        leave = asyncio.ensure_future(told.wait())
                        await asyncio.wait({receive, leave}, return_when=asyncio.FIRST_COMPLETED)
                        leave.cancel()
                        if not receive.done():
                            receive.cancel()
                            break
                        message = receive.result()
                    else:
                        message = await asyncio.wait_for(ws.recv(), hold)
                    say("GOT t:" + message if isinstance(message, str) else "GOT b:" + message.hex())
            except asyncio.TimeoutError:
                pass
            except websockets.ConnectionClosed:
                pass
            finally:
                if hold is None:
                    asyncio.get_running_loop().remove_reader(sys.stdin.fileno())
        finally:
            await ws.close()
        say("CLOSE %s" % ws.close_code)
        say("LEFT")

    try:
        asyncio.run(run())
    except Exception as error:  # the test reads the failure from the output
        say("FAILED %s" % type(error).__name__)


def ws_frame(spec):
    """One client frame from "OP/FLAGS/PAYLOAD": FLAGS may hold f (FIN), r
    (a reserved bit), u (unmasked); PAYLOAD is hex, or *N for N bytes of
    'a'. "raw/HEX" is sent as it is."""
    op, flags, payload = spec.split("/")
    if op == "raw":
        return bytes.fromhex(flags)
    data = b"a" * int(payload[1:]) if payload.startswith("*") else bytes.fromhex(payload)
    first = (0x80 if "f" in flags else 0) | (0x40 if "r" in flags else 0) | int(op)
    mask = 0 if "u" in flags else 0x80
    n = len(data)
    if n < 126:
        head = bytes([first, mask | n])
    elif n < 65536:
        head = bytes([first, mask | 126]) + struct.pack(">H", n)
    else:
        head = bytes([first, mask | 127]) + struct.pack(">Q", n)
    if not mask:
        return head + data
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(data))


def ws_raw(port, options):
    """A WebSocket client written from RFC 6455 byte by byte, to send what a
    library would refuse to."""
    key = base64.b64encode(os.urandom(16)).decode()
    lower = options.get("--request") == "lower"
    request = ("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               + ("upgrade:websocket\r\nconnection:   keep-alive, upgrade\r\nsec-websocket-key:  " if lower else
                  "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ")
               + key + "\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()
    c = socket.create_connection(("127.0.0.1", port))
    say("PORT %d" % port)
    if options.get("--split") == "1":
        c.sendall(request[:20])
        time.sleep(0.2)
        c.sendall(request[20:])
    else:
        c.sendall(request)
    reply = b""
    c.settimeout(BOUND)
    while b"\r\n\r\n" not in reply:
        chunk = c.recv(4096)
        if not chunk:
            say("EOF")
            return
        reply += chunk
    head, _, rest = reply.partition(b"\r\n\r\n")
    expected = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
    say("STATUS " + head.split(b"\r\n")[0].decode())
    say("ACCEPT " + ("ok" if b"Sec-WebSocket-Accept: " + expected in head else "wrong"))
    for spec in filter(None, options.get("--frames", "").split(",")):
        c.sendall(ws_frame(spec))
    got = rest
    hold = hold_of(options, "1")
    c.settimeout(hold)
    try:
        while wait_readable(c, hold):
            chunk = c.recv(65536)
            if not chunk:
                say("EOF")
                break
            got += chunk
    except (socket.timeout, OSError):
        pass
    say("GOT " + got.hex())
    c.close()
    say("LEFT")


def ws_server(options):
    """python websockets echoing every message back as it came (TLS with
    --cert/--key); or a plain HTTP server giving a 403 with a body, or a 101
    whose Sec-WebSocket-Accept is wrong."""
    reply = options.get("--reply", "echo")
    if reply not in ("echo", "echo-ping-close"):
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.bind(("127.0.0.1", 0))
        server.listen(4)
        say("PORT %d" % server.getsockname()[1])
        while True:
            conn, _ = server.accept()
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                request += chunk
            say("REQUEST " + request.split(b"\r\n")[0].decode())
            if reply == "403":
                body = b"not here\ngo away"
                conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-length:  %d\r\n\r\n" % len(body) + body)
            else:
                conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             b"Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n")
            time.sleep(0.5)
            conn.close()
    import asyncio
    import ssl

    import websockets

    context = None
    if "--cert" in options:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options["--cert"], options["--key"])

    async def echo(ws, path=None):
        say("OPEN")
        try:
            async for message in ws:
                say("GOT t:" + message if isinstance(message, str) else "GOT b:" + message.hex())
                await ws.send(message)
                if reply == "echo-ping-close":
                    waiter = await ws.ping(b"keep")
                    await asyncio.wait_for(waiter, BOUND)
                    say("PONG")
                    await ws.close(1000)
        except websockets.ConnectionClosed:
            pass
        say("CLOSE %s" % ws.close_code)

    async def run():
        async with websockets.serve(echo, "127.0.0.1", 0, ssl=context, ping_interval=None) as server:
            say("PORT %d" % server.sockets[0].getsockname()[1])
            await asyncio.Future()

    asyncio.run(run())


def wallpaper_host(options):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    port = int(options.get("--port", "38183"))
    deadline = time.monotonic() + BOUND
    while True:
        try:
            server.bind(("127.0.0.1", port))
            break
        except OSError:
            # A fixed port: another run may hold it for a while.
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)
    server.listen(4)
    say("PORT %d" % server.getsockname()[1])
    message = options.get("--message")
    while True:
        conn, _ = server.accept()

        def run(c=conn):
            try:
                say("CONNECTED")
                if message is not None:
                    text = message.encode()
                    c.sendall(struct.pack("<i", len(text)) + text)
                while True:
                    head = read_exact(c, 4)
                    if head is None:
                        break
                    text = read_exact(c, struct.unpack("<i", head)[0])
                    if text is None:
                        break
                    say("GOT " + text.decode("utf-8", "replace"))
                say("EOF")
            except OSError:
                pass
            finally:
                c.close()

        threading.Thread(target=run, daemon=True).start()


def rely_datagram(kind, sequence, body):
    """A reliable datagram: CRC (zlib's CRC-32 without its final inversion)
    of everything after it, type, sequence number, body."""
    rest = struct.pack("<II", kind, sequence) + body
    return struct.pack("<I", zlib.crc32(rest) ^ 0xFFFFFFFF) + rest


def relay(port, options):
    """A lossy relay between the first sender and the engine socket at
    <port>: seeded drops, duplicates and reordering both ways."""
    rng = random.Random(int(options.get("--seed", "1")))
    drop, dup, reorder = (float(options.get(k, "0")) for k in ("--drop", "--dup", "--reorder"))
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    say("PORT %d" % s.getsockname()[1])
    first = None
    held = []
    while True:
        data, sender = s.recvfrom(65536)
        if first is None and sender[1] != port:
            first = sender
        to = ("127.0.0.1", port) if sender != ("127.0.0.1", port) else first
        if to is None:
            continue
        if rng.random() < drop:
            say("DROP %d" % struct.unpack_from("<I", data, 8)[0] if len(data) >= 12 else "DROP")
            continue
        copies = 2 if rng.random() < dup else 1
        if rng.random() < reorder:
            held.append((data, to))
            continue
        for _ in range(copies):
            s.sendto(data, to)
        while held:
            late, late_to = held.pop(0)
            s.sendto(late, late_to)


def rely_send(port, options):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    say("PORT %d" % port)
    to = ("127.0.0.1", port)
    payloads = [bytes.fromhex(p) for p in filter(None, options.get("--payloads", "").split(","))]
    for sequence, body in enumerate(payloads, start=1):
        datagram = bytearray(rely_datagram(1, sequence, body))
        if options.get("--flip") == "1" and sequence == 1:
            flipped = bytearray(datagram)
            flipped[-1] ^= 0x10
            s.sendto(bytes(flipped), to)
        s.sendto(bytes(datagram), to)
        if sequence == 1:
            s.sendto(bytes(datagram), to)  # a duplicate
    if "--plain" in options:
        rest = struct.pack("<I", 0) + bytes.fromhex(options["--plain"])
        s.sendto(struct.pack("<I", zlib.crc32(rest) ^ 0xFFFFFFFF) + rest, to)
    say("SENT")
    hold = hold_of(options, "3")
    s.settimeout(hold)
    try:
        while wait_readable(s, hold):
            data, _ = s.recvfrom(65536)
            crc, kind, sequence = struct.unpack_from("<III", data)
            ok = crc == zlib.crc32(data[4:]) ^ 0xFFFFFFFF
            numbers = struct.unpack_from("<%dI" % ((len(data) - 12) // 4), data, 12)
            say("ACK %s %s" % ("ok" if ok and kind == 2 else "bad", ",".join(map(str, numbers))))
            s.sendto(rely_datagram(2, 1000 + sequence, struct.pack("<I", sequence)), to)
    except (socket.timeout, OSError):
        pass
    say("LEFT")


def main():
    mode = sys.argv[1]
    if mode == "relay":
        relay(int(sys.argv[2]), dict(zip(sys.argv[3::2], sys.argv[4::2])))
        return
    if mode == "relysend":
        rely_send(int(sys.argv[2]), dict(zip(sys.argv[3::2], sys.argv[4::2])))
        return
    if mode == "wsserver":
        ws_server(dict(zip(sys.argv[2::2], sys.argv[3::2])))
        return
    if mode == "wallpaper":
        wallpaper_host(dict(zip(sys.argv[2::2], sys.argv[3::2])))
        return
    if mode == "wsraw":
        ws_raw(int(sys.argv[2]), dict(zip(sys.argv[3::2], sys.argv[4::2])))
        return
    if mode in ("tcpclient", "udpclient", "wsclient"):
        target = sys.argv[2]
        options = dict(zip(sys.argv[3::2], sys.argv[4::2]))
        if mode == "wsclient":
            ws_client(target, options)
        elif mode == "tcpclient":
            tcp_client(int(target), options)
        else:
            udp_client(int(target), options)
        return
    options = dict(zip(sys.argv[2::2], sys.argv[3::2]))
    if mode == "udp":
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        say("PORT %d" % s.getsockname()[1])
        while True:
            data, sender = s.recvfrom(65536)
            say("GOT " + data.hex())
            s.sendto(data, sender)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    say("PORT %d" % server.getsockname()[1])
    while True:
        conn, _ = server.accept()

        def run(c=conn):
            try:
                if mode == "framed":
                    serve_framed(c, options.get("--greeting", "ok"), options.get("--confirm", "ok"))
                else:
                    serve_raw(c)
            except OSError:
                pass
            finally:
                c.close()

        threading.Thread(target=run, daemon=True).start()


if __name__ == "__main__":
    main()
