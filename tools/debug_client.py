#!/usr/bin/env python3
"""A remote-debugger client for the runner's debugger link, written from the
link's packet tables (src/debug/debug_link.h).

Requests: u32 magic 0xBE11C0DE, u32 header size 44, u32 total size, u32
command, 28 bytes of argument area; fields start at offset 16 and go on past
44. Replies: u32 magic, u32 total size, payload. Strings: u32 (length + 1),
the UTF-8 bytes and a zero. All numbers little-endian.

Library use: DebugClient(port).handshake(); .token(text); then the commands.

Command line:
    debug_client.py drive --token T [--scenario session|error|events] [--offsets NAME=OFF,...]
                          [--qbdebug-size N] -- RUNNER ARGS...
starts the runner (WF_DEBUGGER_TOKEN=T in its environment), reads its output
for the server's port and the game file's load address, and plays the
session the runner's process test checks (or, with "error", holds a game at
its runtime error until a resume; with "events", prints the event list a
game's saves, loads, surfaces and room switches fill, then restarts it); prints one "CLIENT ..." line per
step and, at the end, the runner's output prefixed "RUNNER| " and
"EXIT <status>".
"""
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time

MAGIC = 0xBE11C0DE
HEADER_SIZE = 44
TOKEN_COMMAND = 100
GREETING = b"WF:Studio-Connect\0"
HANDSHAKE_REPLY = struct.pack("<4I", 0xCAFEBABE, 0xDEADB00B, 16, 0)
CONFIRMATION = struct.pack("<3I", 0xDEAFBEAD, 0xF00DBEEB, 12)


def string_field(text):
    data = text.encode("utf-8") + b"\0"
    return struct.pack("<I", len(data)) + data


def request(command, fields=b""):
    """The request bytes: fields from offset 16, the header padded to 44."""
    body = struct.pack("<4I", MAGIC, HEADER_SIZE, 0, command) + fields
    if len(body) < HEADER_SIZE:
        body += b"\0" * (HEADER_SIZE - len(body))
    return body[:8] + struct.pack("<I", len(body)) + body[12:]


class Reader:
    def __init__(self, data, at=0):
        self.data, self.at = data, at

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise ValueError("reply too short at %d" % self.at)
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += size
        return values if len(values) > 1 else values[0]

    def bytes(self, n):
        if self.at + n > len(self.data):
            raise ValueError("reply too short at %d" % self.at)
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def string(self):
        n = self.take("I")
        raw = self.bytes(n)
        return raw[:-1].decode("utf-8", "replace") if n else ""


class DebugClient:
    def __init__(self, port, host="127.0.0.1", timeout=60.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)

    def close(self):
        self.sock.close()

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("connection closed after %d of %d bytes" % (len(data), n))
            data += chunk
        return data

    def handshake(self):
        if self.recv_exact(len(GREETING)) != GREETING:
            raise ValueError("wrong greeting")
        self.sock.sendall(HANDSHAKE_REPLY)
        if self.recv_exact(len(CONFIRMATION)) != CONFIRMATION:
            raise ValueError("wrong confirmation")

    def reply(self):
        """One reply packet, whole (header included)."""
        head = self.recv_exact(8)
        magic, size = struct.unpack("<2I", head)
        if magic != MAGIC or size < 8:
            raise ValueError("bad reply header %08x %d" % (magic, size))
        return head + self.recv_exact(size - 8)

    def send(self, command, fields=b""):
        self.sock.sendall(request(command, fields))

    def ask(self, command, fields=b""):
        self.send(command, fields)
        return self.reply()

    # ---- commands ----
    def token(self, text):
        return self.ask(TOKEN_COMMAND, string_field(text))

    def alive(self):
        return self.ask(15)

    def batch(self, entries):
        """entries: (sub-command, field bytes) pairs."""
        fields = struct.pack("<i", len(entries))
        for sub, more in entries:
            fields += struct.pack("<i", sub) + more
        return self.ask(19, fields)

    def debug_information(self):
        return self.ask(21)

    def stop(self):
        self.send(3)

    def resume(self):
        self.send(4)

    def step(self, mode):
        self.send(6, struct.pack("<I", mode))

    def breakpoints(self, entries):
        """entries: (address, set flag) pairs, without conditions."""
        fields = struct.pack("<I", len(entries))
        for address, flag in entries:
            fields += struct.pack("<QII", address, flag, 0)
        self.send(9, fields)

    def restart(self):
        self.send(14)

    def quit(self):
        self.send(20)

    def status(self, echo=0, flags=0):
        return parse_status(self.ask(1, struct.pack("<Ii", echo, flags)))

    def buffer_page(self, index, page):
        return parse_buffer_pages(self.ask(16, struct.pack("<iiI", 1, index, page)))

    def pixels(self, items):
        fields = struct.pack("<i", len(items))
        for ident, texture in items:
            fields += struct.pack("<II", ident, 1 if texture else 0)
        return parse_pixels(self.ask(18, fields))


def parse_profile(r):
    frames = r.take("i")
    if frames == 0:
        return {"frames": 0}
    frame_ms, step_ms, interval_ms, count = r.take("fffi")
    nodes = []
    if count >= 2:
        for _ in range(count):
            ident, calls, us, child, sibling = r.take("IIIii")
            nodes.append({"id": ident, "calls": calls, "us": us, "child": child, "sibling": sibling})
    records = r.take("I")
    return {"frames": frames, "frame_ms": frame_ms, "step_ms": step_ms, "interval_ms": interval_ms,
            "count": count, "nodes": nodes, "records": records}


def parse_status(packet):
    r = Reader(packet, 8)
    if r.take("I") != 1:
        raise ValueError("not a status reply")
    out = {"stopped": r.take("I"), "echo": r.take("I")}
    n = r.take("I")
    out["rates"] = [r.take("f") for _ in range(n)]
    out["frames_last_second"] = r.take("i")
    out["in_use"] = r.take("I")
    out["pooled"] = r.take("Q")
    events = []
    for _ in range(r.take("H")):
        category = r.take("H")
        events.append((category, r.string()))
    out["events"] = events
    out["output"] = r.string()
    out["profile"] = parse_profile(r)
    if r.at != len(packet):
        raise ValueError("status reply has %d bytes left over" % (len(packet) - r.at))
    return out


def parse_buffer_pages(packet):
    r = Reader(packet, 8)
    if r.take("I") != 16:
        raise ValueError("not a buffer reply")
    pages = []
    for _ in range(r.take("I")):
        index, size = r.take("iI")
        if size == 0xFFFFFFFF:
            pages.append({"index": index, "missing": True})
            continue
        kind, alignment, position, offset, length = r.take("5I")
        pages.append({"index": index, "size": size, "kind": kind, "alignment": alignment, "position": position,
                      "offset": offset, "length": length, "bytes": r.bytes(length)})
    return pages


def parse_pixels(packet):
    r = Reader(packet, 8)
    if r.take("I") != 18:
        raise ValueError("not a pixels reply")
    items = []
    for _ in range(r.take("I")):
        slot = r.take("i")
        if slot == -1:
            items.append(None)
            continue
        surface, width, height, count = r.take("iIII")
        items.append({"slot": slot, "surface": surface, "width": width, "height": height, "pixels": r.bytes(count)})
    return items


# ---- the runner's process test ----

class RunnerOutput:
    """The runner's output lines, read on a thread."""

    def __init__(self, process):
        self.lines, self.lock = [], threading.Lock()
        self.thread = threading.Thread(target=self.read, args=(process,), daemon=True)
        self.thread.start()

    def read(self, process):
        for raw in process.stdout:
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def find(self, pattern, seconds=90.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with self.lock:
                for line in self.lines:
                    m = re.search(pattern, line)
                    if m:
                        return m
            time.sleep(0.02)
        return None

    def count(self, text):
        with self.lock:
            return sum(text in line for line in self.lines)


def say(*words):
    print("CLIENT", *words, flush=True)


class Session:
    """A connected client that keeps the game's console lines across polls."""

    GAME_LINES = ("i1", "i2", "o2")

    def __init__(self, client):
        self.client, self.seen, self.rates = client, [], 0

    def poll(self, echo=0, flags=0):
        st = self.client.status(echo=echo, flags=flags)
        self.seen += [line for line in st["output"].split("\n") if line in self.GAME_LINES]
        self.rates += len(st["rates"])
        return st

    def until(self, test, seconds=90.0, flags=0):
        """Polls until test(status) holds; the last status."""
        deadline = time.monotonic() + seconds
        while True:
            st = self.poll(flags=flags)
            if test(st) or time.monotonic() > deadline:
                return st
            time.sleep(0.02)

    def take(self):
        lines, self.seen = self.seen, []
        return lines


def drive(token, offsets, qbdebug_size, runner, scenario="session"):
    env = dict(os.environ, WF_DEBUGGER_TOKEN=token)
    process = subprocess.Popen(runner, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    out = RunnerOutput(process)
    try:
        if scenario == "error":
            error_session(out, token)
        elif scenario == "events":
            events_session(out, token)
        else:
            session(out, token, offsets, qbdebug_size)
    except Exception as error:  # the test reads the transcript; the runner is ended below
        say("ERROR", repr(error))
    try:
        status = process.wait(timeout=180)
    except subprocess.TimeoutExpired:
        process.kill()
        status = process.wait()
        say("runner killed")
    out.thread.join(timeout=10)
    for line in out.lines:
        print("RUNNER|", line)
    print("EXIT", status)


def words(packet):
    return " ".join("%x" % w for w in struct.unpack("<%dI" % (len(packet) // 4), packet))


def session(out, token, offsets, qbdebug_size):
    port_match = out.find(r"\[DbgServer\](\d+)$")
    base_match = out.find(r"initialise everything! (0x[0-9a-fA-F]+)")
    if not port_match or not base_match:
        say("no server or no load address")
        return
    port, base = int(port_match.group(1)), int(base_match.group(1), 16)
    address = {name: base + off for name, off in offsets.items()}
    say("waiting", "yes" if out.find(r"^Waiting for debugger to connect", 60) else "no")

    # Clients without the token or with a wrong one are dropped; start-up
    # goes on waiting.
    for name, first in (("intruder", request(15)), ("wrong token", request(TOKEN_COMMAND, string_field(token + "x")))):
        intruder = DebugClient(port)
        intruder.handshake()
        intruder.sock.sendall(first)
        try:
            intruder.reply()
            say(name, "answered")
        except (EOFError, ConnectionError, socket.timeout):
            say(name, "dropped")
        intruder.close()

    client = DebugClient(port)
    client.handshake()
    say("token", words(client.token(token)))
    say("alive", words(client.alive()))
    say("batch", words(client.batch([(15, b""), (15, b"")])))
    info = client.debug_information()
    say("qbdebug", len(info), "same" if len(info) - 8 == qbdebug_size else "differs")
    s = Session(client)
    # The first word is refused (not an instruction's start); the second is
    # scr_inner's first instruction. The game starts once they are in.
    client.breakpoints([(address["step_line2"] + 2, 1), (address["inner"], 1)])
    st = s.until(lambda st: st["stopped"] == 1)
    say("breakpoint stopped", st["stopped"], "output", s.take())
    # scr_inner runs at depth 3 (step event, scr_outer, scr_inner): step over
    # to its next line, step out to scr_outer, then to scr_outer's next line.
    for mode in (1, 2, 0):
        client.step(mode)
        time.sleep(0.05)
        st = s.until(lambda st: st["stopped"] == 1)
        say("step", mode, "stopped", st["stopped"], "output", s.take())
    client.breakpoints([(address["inner"], 0)])
    client.resume()
    st = s.until(lambda st: st["stopped"] == 0 and "o2" in s.seen)
    say("resumed stopped", st["stopped"], "output", s.take())
    st = s.until(lambda st: s.rates > 0)
    say("rates", "yes" if s.rates > 0 else "no")
    # With the profiler on (flags bit 0) a later poll carries frames.
    profile = {"frames": 0}
    s.poll(flags=1)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        st = s.poll(echo=7, flags=1)
        if st["profile"]["frames"] > 0 and st["profile"]["count"] >= 2:
            profile = st["profile"]
            break
        time.sleep(0.02)
    ids = {n["id"] for n in profile.get("nodes", [])}
    say("profile frames", "yes" if profile["frames"] > 0 else "no", "frame marker",
        "yes" if 600021 in ids else "no", "code", "yes" if any(100000 <= i < 200000 for i in ids) else "no")
    say("echo", st["echo"])
    page = client.buffer_page(0, 5)[0]
    say("buffer", *("%s=%s" % (k, page[k]) for k in ("index", "size", "kind", "offset", "length")),
        "bytes", len(page["bytes"]))
    shown = []
    for item in client.pixels([(0, False), (99, False)]):
        shown.append("none" if item is None else "%d:%d:%dx%d:%d" % (
            item["slot"], item["surface"], item["width"], item["height"], len(item["pixels"])))
    say("pixels", *shown)
    client.stop()
    st = s.until(lambda st: st["stopped"] == 1)
    say("stop stopped", st["stopped"])
    client.resume()
    st = s.until(lambda st: st["stopped"] == 0)
    say("resume stopped", st["stopped"])
    # Quit (the server goes once this client has left) and a restart (the
    # game ends itself once its instance is made again).
    client.quit()
    events = []
    client.restart()
    s.until(lambda st: events.extend(st["events"]) or any(e[1] == "Game restarted" for e in events))
    say("restart event", "yes" if (2, "Game restarted") in events else "no")
    client.close()
    say("quit sent")


def started_session(out, token):
    """A client past the token whose empty breakpoint list starts the game;
    None (and a line saying so) when the runner made no server."""
    port_match = out.find(r"\[DbgServer\](\d+)$")
    if not port_match:
        say("no server")
        return None
    client = DebugClient(int(port_match.group(1)))
    client.handshake()
    client.token(token)
    client.breakpoints([])
    return Session(client)


def poll_until_gone(s):
    """Polls until the game has ended and the link with it."""
    try:
        while True:
            s.poll()
            time.sleep(0.02)
    except (EOFError, ConnectionError, ValueError):
        pass
    s.client.close()


def error_session(out, token):
    """A game whose script fails: the error holds it until a resume."""
    s = started_session(out, token)
    if not s:
        return
    st = s.until(lambda st: st["stopped"] == 1)
    say("error stopped", st["stopped"])
    # Still held a while later.
    time.sleep(0.3)
    say("still stopped", s.poll()["stopped"])
    s.client.resume()
    say("resumed")
    poll_until_gone(s)


def events_session(out, token):
    """Prints each event the status polls carry until a room switch to rm_b
    has come, then restarts the game (which ends itself back in its first
    room)."""
    s = started_session(out, token)
    if not s:
        return
    events = []
    s.until(lambda st: events.extend(st["events"]) or any(text.endswith(" to rm_b") for _, text in events))
    for category, text in events:
        say("event", category, text)
    s.client.restart()
    poll_until_gone(s)


def main(argv):
    if len(argv) >= 2 and argv[1] == "drive":
        args, rest = argv[2:], []
        if "--" in args:
            at = args.index("--")
            args, rest = args[:at], args[at + 1:]
        options = dict(zip(args[0::2], args[1::2]))
        offsets = {}
        for item in options.get("--offsets", "").split(","):
            if item:
                name, value = item.split("=")
                offsets[name] = int(value, 0)
        drive(options["--token"], offsets, int(options.get("--qbdebug-size", "0")), rest,
              options.get("--scenario", "session"))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
