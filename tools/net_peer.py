#!/usr/bin/env python3
"""Loopback peers for the socket tests, written from the engine's wire tables.

    net_peer.py framed [--greeting ok|wrong|bye|silent|close] [--confirm ok|wrong|bye]
    net_peer.py raw
    net_peer.py udp

Each listens on 127.0.0.1 at a free port, prints "PORT <n>" and serves until
killed, writing one line per event to stdout ("GOT <hex>" for every packet or
read it received). The framed server speaks the engine's connection
handshake (greeting, 16-byte reply, 12-byte confirmation; "WF:BYE" refuses)
and echoes every framed packet back framed. The raw server echoes what it
reads; the UDP peer sends every datagram back to its sender unchanged.
"""
import socket
import struct
import sys
import threading

PACKET_MAGIC = 0xDEADC0DE
GREETING = b"WF:Studio-Connect\0"
REPLY = struct.pack("<4I", 0xCAFEBABE, 0xDEADB00B, 16, 0)
CONFIRMATION = struct.pack("<3I", 0xDEAFBEAD, 0xF00DBEEB, 12)
REFUSAL = b"WF:BYE"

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


def main():
    mode = sys.argv[1]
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
