#!/usr/bin/env python3
"""A remote-debugger client for the runner's debugger link, written from the
link's packet tables (src/debug/debug_link.h).

Requests: u32 magic 0xBE11C0DE, u32 header size 44, u32 total size, u32
command, 28 bytes of argument area; fields start at offset 16 and go on past
44. Replies: u32 magic, u32 total size, payload. Strings: u32 (length + 1),
the UTF-8 bytes and a zero. All numbers little-endian.

Library use: DebugClient(port).handshake(); .token(text) when the runner has a
token set; then the commands.

Command line:
    debug_client.py drive [--token T] [--scenario session|error|events] [--offsets NAME=OFF,...]
                          [--qbdebug-size N] -- RUNNER ARGS...
starts the runner (WF_DEBUGGER_TOKEN=T in its environment; without --token
none, and the client speaks the plain protocol from its first packet), reads its output
for the server's port and the game file's load address, and plays the
session the runner's process test checks (or, with "error", holds a game at
its runtime error until a resume; with "events", prints the event list a
game's saves, loads, surfaces and room switches fill, then restarts it; with
"dumps" and --plan FILE, the data-dump session of the runner's dumps test,
whose expression records FILE gives as JSON; with "quit-waiting",
"quit-resumed", "quit-stopped" or "quit-stepping", a quit from that state of
the link, the client staying connected until the game ends); prints one "CLIENT ..." line per
step and, at the end, the runner's output prefixed "RUNNER| " and
"EXIT <status>".
"""
import json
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
        size = struct.calcsize("<" + fmt)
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
        # The last reply, for the trace that WF_DEBUG_CLIENT_TRACE asks for.
        DebugClient.last_reply = self.reply()
        return DebugClient.last_reply

    # ---- commands ----
    def token(self, text):
        return self.ask(TOKEN_COMMAND, string_field(text))

    def attach(self, token):
        """The handshake, then the token when one is set."""
        self.handshake()
        if token is not None:
            self.token(token)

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

    # ---- the data dumps ----
    def game_data(self):
        return parse_game_data(self.ask(2))

    def conditional_breakpoints(self, entries):
        """entries: (address, set flag, condition record bytes) triples."""
        fields = struct.pack("<I", len(entries))
        for address, flag, condition in entries:
            fields += struct.pack("<QII", address, flag, len(condition)) + condition
        self.send(9, fields)

    def instances(self, ids):
        r = sub_reply(self.ask(7, struct.pack("<I", len(ids)) + b"".join(struct.pack("<I", i) for i in ids)), 7)
        out = {}
        for _ in range(r.take("I")):
            ident, found = r.take("II")
            out[ident] = parse_instance(r) if found else None
        return out

    def structs(self, addresses):
        fields = struct.pack("<I", len(addresses)) + b"".join(struct.pack("<Q", a) for a in addresses)
        r = sub_reply(self.ask(8, fields), 8)
        out = []
        for _ in range(r.take("I")):
            address, found = r.take("QI")
            out.append((address, parse_members(r) if found else None))
        return out

    def state(self, flags):
        r = sub_reply(self.ask(11, struct.pack("<i", flags)), 11)
        stopped = r.take("I")
        if stopped:
            in_use, pooled = r.take("IQ")
            out = parse_break_state(r)
            out.update({"stopped": 1, "in_use": in_use, "pooled": pooled})
        else:
            out = parse_running_state(r)
            out["stopped"] = 0
        finished(r)
        return out

    def arrays(self, addresses):
        fields = struct.pack("<I", len(addresses)) + b"".join(struct.pack("<Qi", a, 0) for a in addresses)
        r = sub_reply(self.ask(12, fields), 12)
        out = []
        for _ in range(r.take("I")):
            address, length, zero, length2 = r.take("QIII")
            out.append((address, [r.value() for _ in range(length2)]))
        finished(r)
        return out

    def containers(self, items):
        """items: (kind, index, start) triples; each answer a dict, or None for a missing container."""
        fields = struct.pack("<I", len(items)) + b"".join(struct.pack("<IIi", *i) for i in items)
        r = sub_reply(self.ask(13, fields), 13)
        out = []
        for _ in range(r.take("I")):
            kind, index, start = r.take("III")
            out.append(parse_container(r, kind))
        finished(r)
        return out

    def set_ds(self, kind, index, position, row, value):
        if isinstance(value, str):
            fields = struct.pack("<5I", kind, index, position, row, 1) + string_field(value)
        else:
            fields = struct.pack("<5Id", kind, index, position, row, 0, value)
        r = sub_reply(self.ask(17, fields), 17)
        return r.take("I")

    def watches(self, records):
        """records: (id, record bytes without the id) pairs; the answers by id."""
        fields = struct.pack("<I", len(records)) + b"".join(struct.pack("<I", i) + rec for i, rec in records)
        r = sub_reply(self.ask(10, fields), 10)
        out = {}
        for _ in range(r.take("I")):
            ident = r.take("I")
            out[ident] = r.value()
        finished(r)
        return out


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



# ---- the data dumps ----

def expression_record(text, code, variables=(), functions=(), strings=(), exits=()):
    """An expression record without its id: code is bytes; variables are
    (name, [(scope, offset), ...]); functions (name, [offset, ...])."""
    out = string_field(text) + struct.pack("<I", len(code)) + code
    out += struct.pack("<I", len(variables))
    for name, places in variables:
        out += string_field(name) + struct.pack("<I", len(places))
        for scope, offset in places:
            out += struct.pack("<II", scope, offset)
    out += struct.pack("<I", len(functions))
    for name, places in functions:
        out += string_field(name) + struct.pack("<I", len(places)) + b"".join(struct.pack("<I", o) for o in places)
    out += struct.pack("<I", len(strings)) + b"".join(string_field(t) for t in strings)
    out += struct.pack("<I", len(exits)) + b"".join(struct.pack("<I", o) for o in exits)
    return out


def sub_reply(packet, command):
    r = Reader(packet, 8)
    if r.take("I") != command:
        raise ValueError("not a reply to %d" % command)
    return r


def finished(r):
    if r.at != len(r.data):
        raise ValueError("reply has %d bytes left over" % (len(r.data) - r.at))


def read_value(r):
    """A value record: (kind name, payload)."""
    kind = r.take("I")
    k = kind & 0x0FFFFFFF
    if k in (0, 13):
        return ("number" if k == 0 else "bool", r.take("d"))
    if k == 1:
        return ("string", r.string())
    if k in (2, 3, 10, 15):
        return ({2: "array", 3: "ptr", 10: "int64", 15: "ref"}[k], r.take("Q"))
    if k == 6:
        address, object_kind = r.take("Qi")
        return ("method" if object_kind == 3 else "struct", address)
    if k == 7:
        return ("int32", r.take("i"))
    return ({5: "undefined", 0xFFFFFF: "unset", 12: "null"}.get(k, "kind%d" % k), None)


Reader.value = read_value


def parse_pairs(r, key):
    return [(key(r), r.value()) for _ in range(r.take("I"))]


def parse_locals(r):
    return parse_pairs(r, lambda r: r.take("i"))


def parse_variables(r):
    """(id, value) pairs; id is the name for variables made after the game data packet."""
    def key(r):
        ident = r.take("i")
        return r.string() if ident == -1 else ident
    return parse_pairs(r, key)


def parse_members(r):
    return parse_pairs(r, lambda r: r.string())


INSTANCE_FIELDS = (
    "id:I object_index:I x:f y:f direction:f friction:f gravity:f gravity_direction:f hspeed:f vspeed:f speed:f "
    "xprevious:f yprevious:f sprite_index:i image_alpha:f image_angle:f image_blend:I image_index:f "
    "image_number:I image_speed:f image_xscale:f image_yscale:f " +
    " ".join("alarm%d:i" % i for i in range(12)) +
    " path_index:i path_position:f path_positionprevious:f path_endaction:I path_scale:f path_speed:f "
    "path_orientation:f xstart:f ystart:f persistent:I depth:f visible:I mask_index:i solid:I bbox_top:f "
    "bbox_bottom:f bbox_left:f bbox_right:f sprite_width:f sprite_height:f sprite_xoffset:f sprite_yoffset:f " +
    " ".join("phy%d:I" % i for i in range(57, 75)) +
    " timeline_index:i timeline_running:I timeline_speed:f timeline_position:f timeline_loop:I layer:f").split()


def parse_instance(r):
    out = {}
    for field in INSTANCE_FIELDS:
        name, fmt = field.split(":")
        out[name] = r.take(fmt)
    out["sequence_instance"] = r.value()
    out["variables"] = parse_variables(r)
    return out


def parse_self(r):
    ident = r.take("I")
    return ("instance", ident) if ident != 0xFFFFFFFF else r.value()


def parse_frame(r):
    address, position = r.take("QI")
    self_, other = parse_self(r), parse_self(r)
    args = [r.value() for _ in range(r.take("I"))]
    return {"address": address, "position": position, "self": self_, "other": other, "args": args,
            "locals": parse_locals(r)}


def parse_break_state(r):
    out = {"running": None}
    address = r.take("Q")
    if address != 0xFFFFFFFFFFFFFFFF:
        position = r.take("I")
        self_, other = parse_self(r), parse_self(r)
        running = {"address": address, "position": position, "self": self_, "other": other,
                   "locals": parse_locals(r)}
        running["instance"] = parse_instance(r) if r.take("I") else None
        argc = r.take("I")
        if argc != 0xFFFFFFFF:
            running["args"] = [r.value() for _ in range(argc)]
            running["frames"] = [parse_frame(r) for _ in range(r.take("I"))]
        out["running"] = running
    out["globals"] = parse_variables(r)
    out["output"] = r.string()
    out["ds_counts"] = r.take("6I")
    out["instances"] = [r.take("II") for _ in range(r.take("I"))]
    marker = r.take("I")
    if marker == 38:
        out["render_states"] = r.take("35I")
        out["colour"], out["alpha"] = r.take("If")
        marker = r.take("I")
    textures, surfaces = r.take("II")
    out["textures"] = [r.take("i") for _ in range(textures)]
    out["surfaces"] = [r.take("ii") for _ in range(surfaces)]
    out["pending"] = r.string()
    return out


def parse_running_state(r):
    return {"globals": parse_variables(r), "ds_counts": r.take("6I"),
            "instances": [r.take("II") for _ in range(r.take("I"))]}


def parse_container(r, kind):
    first = r.take("I")
    if first == 0xFFFFFFFF:
        return None
    if kind == 5:
        height, columns = r.take("II")
        return {"width": first, "height": height, "columns": columns,
                "cells": [r.value() for _ in range(columns * height)]}
    k = r.take("I")
    if kind == 1:
        return {"size": first, "entries": [(r.value(), r.value()) for _ in range(k)]}
    if kind == 4:
        return {"size": first, "entries": [(r.value(), r.take("d")) for _ in range(k)]}
    return {"size": first, "entries": [r.value() for _ in range(k)]}


def parse_game_data(packet):
    r = sub_reply(packet, 2)
    tag, version, platform = r.take("III")
    out = {"version": version, "platform": platform, "tag": tag}
    if r.take("I") != 0x434F4445:
        raise ValueError("no CODE section")
    out["code"] = [(r.take("I"), r.string()) for _ in range(r.take("I"))]
    if r.take("I") != 0x4F424A5F:
        raise ValueError("no OBJ_ section")
    objects = []
    for _ in range(r.take("I")):
        index, flags, sprite, mask, depth, parent = r.take("IIiiii")
        obj = {"index": index, "flags": flags, "sprite": sprite, "mask": mask, "depth": depth, "parent": parent,
               "name": r.string(), "events": []}
        for event_type in range(15):
            for _ in range(r.take("I")):
                subtype, code_index, address = r.take("IiQ")
                obj["events"].append((event_type, subtype, code_index, address, r.string()))
        objects.append(obj)
    out["objects"] = objects
    if r.take("I") != 0x53435254:
        raise ValueError("no SCRT section")
    scripts = []
    for _ in range(r.take("I")):
        code_index = r.take("I")
        start = end = None
        if code_index != 0xFFFFFFFF:
            start, end = r.take("QQ")
        scripts.append({"code_index": code_index, "start": start, "end": end, "name": r.string()})
    out["scripts"] = scripts
    if r.take("I") != 0x46554E43:
        raise ValueError("no FUNC section")
    out["functions"] = [r.string() for _ in range(r.take("I"))]
    out["variables"] = [(r.take("i"), r.string()) for _ in range(r.take("I"))]
    if r.take("I") != 0x43434F44:
        raise ValueError("no CCOD section")
    rooms = []
    for _ in range(r.take("I")):
        room = {"name": r.string()}
        code_index = r.take("I")
        room["code"] = None if code_index == 0xFFFFFFFF else (code_index, r.take("Q"))
        room["instances"] = []
        for _ in range(r.take("I")):
            ci, address = r.take("IQ")
            room["instances"].append((ci, address, r.string(), r.take("I")))
        rooms.append(room)
    out["rooms"] = rooms
    if r.take("I") != 0x544D4C4E:
        raise ValueError("no TMLN section")
    timelines = []
    for _ in range(r.take("I")):
        name = r.string()
        timelines.append((name, [r.take("IiQ") for _ in range(r.take("I"))]))
    out["timelines"] = timelines
    finished(r)
    return out


# ---- the runner's process test ----

class RunnerOutput:
    """The runner's output lines, read on a thread."""

    def __init__(self, process):
        self.process, self.lines, self.lock = process, [], threading.Lock()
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


def drive(token, offsets, qbdebug_size, runner, scenario="session", plan=None):
    env = dict(os.environ)
    env.pop("WF_DEBUGGER_TOKEN", None)
    if token is not None:
        env["WF_DEBUGGER_TOKEN"] = token
    process = subprocess.Popen(runner, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    out = RunnerOutput(process)
    try:
        if scenario == "error":
            error_session(out, token)
        elif scenario == "events":
            events_session(out, token)
        elif scenario == "dumps":
            dumps_session(out, token, plan)
        elif scenario.startswith("quit-"):
            quit_session(out, token, scenario[len("quit-"):], offsets)
        else:
            session(out, token, offsets, qbdebug_size)
    except Exception as error:  # the test reads the transcript; the runner is ended below
        say("ERROR", repr(error))
        if os.environ.get("WF_DEBUG_CLIENT_TRACE"):
            import traceback
            traceback.print_exc(file=sys.stdout)
            print("LAST REPLY", getattr(DebugClient, "last_reply", b"").hex())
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
    """An attached client whose empty breakpoint list starts the game;
    None (and a line saying so) when the runner made no server."""
    port_match = out.find(r"\[DbgServer\](\d+)$")
    if not port_match:
        say("no server")
        return None
    client = DebugClient(int(port_match.group(1)))
    client.attach(token)
    client.breakpoints([])
    return Session(client)


def poll_until_gone(s, seconds=None):
    """Polls until the game has ended and the link with it (True), or, with
    a deadline, until it passes (False)."""
    deadline = None if seconds is None else time.monotonic() + seconds
    gone = False
    try:
        while deadline is None or time.monotonic() < deadline:
            s.poll()
            time.sleep(0.02)
    except (EOFError, ConnectionError, ValueError):
        gone = True
    s.client.close()
    return gone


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


def quit_session(out, token, state, offsets):
    """Quits from one state of the link ("waiting": before any breakpoint
    list; "resumed": after a resume, without one; "stopped": at a breakpoint
    in scr_inner; "stepping": right after a step from there) and stays
    connected, polling, until the game has ended by itself and the link with
    it; a runner still running 90 s after the quit is killed."""
    port_match = out.find(r"\[DbgServer\](\d+)$")
    base_match = out.find(r"initialise everything! (0x[0-9a-fA-F]+)")
    if not port_match or not base_match:
        say("no server or no load address")
        return
    client = DebugClient(int(port_match.group(1)))
    client.attach(token)
    s = Session(client)
    if state == "resumed":
        client.resume()
    elif state in ("stopped", "stepping"):
        client.breakpoints([(int(base_match.group(1), 16) + offsets["inner"], 1)])
        say("stopped", s.until(lambda st: st["stopped"] == 1)["stopped"])
        if state == "stepping":
            client.step(1)
    client.quit()
    say("quit sent", state)
    if poll_until_gone(s, 90):
        say("gone")
    else:
        say("still running after the quit")
        out.process.kill()


def plan_record(entry):
    """An expression record from the plan's JSON form."""
    code = b"".join(struct.pack("<I", w) for w in entry["words"])
    return expression_record(entry.get("text", ""), code, [(n, [tuple(p) for p in places]) for n, places in
                                                             entry.get("variables", [])],
                             [(n, places) for n, places in entry.get("functions", [])], entry.get("strings", []),
                             entry.get("exits", []))


def show_value(v):
    kind, payload = v
    if kind == "number":
        return "%g" % payload
    if kind == "string":
        return repr(payload)
    return kind


def dumps_session(out, token, plan):
    """Reads the game data, stops the game at a conditional breakpoint in
    scr_inner, reads what the debugger shows there, writes a ds_list value
    that the game then prints, resumes and quits."""
    port_match = out.find(r"\[DbgServer\](\d+)$")
    if not port_match:
        say("no server")
        return
    client = DebugClient(int(port_match.group(1)))
    client.attach(token)
    st = client.state(0x7F)
    say("state while waiting stopped", st["stopped"], "instances", len(st["instances"]))
    gd = client.game_data()
    say("game data version", gd["version"], "platform", gd["platform"], "tag %08x" % gd["tag"])
    code_names = [name for _, name in gd["code"]]
    say("code", *sorted(code_names))
    for script in gd["scripts"]:
        say("script", script["name"], "code", code_names[[i for i, _ in gd["code"]].index(script["code_index"])],
            "length", script["end"] - script["start"])
    for obj in gd["objects"]:
        say("object", obj["index"], obj["name"], "parent", obj["parent"],
            *["%d/%d:%s" % (t, st_, name) for t, st_, _, _, name in obj["events"]])
    for room in gd["rooms"]:
        code_name = dict(gd["code"])
        say("room", room["name"], "code", "yes" if room["code"] else "no", "instances", len(room["instances"]),
            *["%d:%s:%s" % (obj, code_name.get(ci, "?"), name) for ci, _, name, obj in room["instances"]])
    for name, moments in gd["timelines"]:
        say("timeline", name, *["%d:%d" % (time_, ci) for time_, ci, _ in moments])
    listed = {name for _, name in gd["variables"]}
    say("variables", *[name for name in plan["variables"] if name in listed])
    say("variable ids", "ok" if all(i >= 100000 for i, _ in gd["variables"]) else "bad")
    say("functions", "show_debug_message" in gd["functions"], len(gd["functions"]) > 100)
    address = {script["name"]: script["start"] for script in gd["scripts"]}
    names = {script["start"]: script["name"] for script in gd["scripts"]}
    for obj in gd["objects"]:
        for _, _, _, addr, name in obj["events"]:
            names[addr] = name

    client.conditional_breakpoints([(address["scr_inner"], 1, plan_record(plan["condition"]))])
    s = Session(client)
    st = s.until(lambda st: st["stopped"] == 1)
    say("stopped", st["stopped"])
    bs = client.state(0x7F)
    run = bs["running"]
    say("break at", names.get(run["address"], "?"), "position", run["position"], "self", *run["self"],
        "other", *run["other"])
    say("break args", *[show_value(v) for v in run["args"]], "locals", len(run["locals"]))
    say("break instance", run["instance"]["id"], run["instance"]["x"], run["instance"]["y"])
    say("frames", *["%s@%d:%s" % (names.get(f["address"], "?"), f["position"], f["self"][1]) for f in run["frames"]])
    say("frame args", *[len(f["args"]) for f in run["frames"]])
    globals_ = dict(bs["globals"])
    say("global ticks", show_value(globals_.get(next(i for i, n in gd["variables"] if n == "ticks") - 100000)))
    say("global made late", show_value(globals_.get("made_late", ("missing", None))))
    counts = bs["ds_counts"]
    say("ds counts list", counts[0], "stack", counts[1], "queue", counts[3], "priority", counts[4], "grid", counts[5])
    say("instance list", *["%d:%d" % pair for pair in bs["instances"]])
    say("render states", len(bs.get("render_states", ())), "surfaces", len(bs["surfaces"]),
        "textures", "yes" if bs["textures"] else "no", "pending", repr(bs["pending"]))

    watches = client.watches([(1, plan_record(plan["watches"]["ticks"])), (2, plan_record(plan["watches"]["error"])),
                              (3, plan_record(plan["watches"]["x"])), (4, plan_record(plan["watches"]["string"]))])
    say("watches", *[show_value(watches[i]) for i in (1, 2, 3, 4)])
    # A refused record (an exit outside the code) answers as an error.
    bad = dict(plan["watches"]["ticks"], exits=[4 * len(plan["watches"]["ticks"]["words"]) + 4])
    say("bad watch", show_value(client.watches([(5, plan_record(bad))])[5]))

    inst = client.instances([100001, 5])
    i = inst[100001]
    say("instance", i["id"], i["object_index"], i["x"], i["y"], "path", i["path_index"], i["path_scale"],
        "timeline", i["timeline_index"], i["timeline_speed"], "phy", sum(i["phy%d" % n] for n in range(57, 75)),
        "alarm0", i["alarm0"], "visible", i["visible"], "missing", inst[5])
    say("instance variables", *["%s=%s" % (k, show_value(v)) for k, v in i["variables"]])

    structs = {n: v for n, v in gd["variables"]}
    st_address = globals_[[n - 100000 for n, name in gd["variables"] if name == "st"][0]][1]
    arr_address = globals_[[n - 100000 for n, name in gd["variables"] if name == "arr"][0]][1]
    found = client.structs([st_address, st_address + 16, 0])
    say("struct", *sorted("%s=%s" % (k, show_value(v)) for k, v in found[0][1]), "forged", found[1][1], "null",
        found[2][1])
    arrays = client.arrays([arr_address, arr_address + 8])
    say("array", *[show_value(v) for v in arrays[0][1]], "forged", len(arrays[1][1]))

    lists = client.containers([(0, 0, -1), (0, 0, 0), (0, 0, 55), (0, 0, 70), (0, 9, 0)])
    say("list", *["%s:%d" % (c["size"], len(c["entries"])) if c else "none" for c in lists],
        "first", show_value(lists[1]["entries"][0]), "at55", show_value(lists[2]["entries"][0]))
    others = client.containers([(1, 0, -1), (2, 0, 1), (3, 0, -1), (5, 0, -1), (5, 1, -1), (5, 0, 3)])
    m, stack, queue, g10, g30, col3 = others
    say("map", *["%s=%s" % (show_value(k), show_value(v)) for k, v in m["entries"]])
    say("stack", stack["size"], *[show_value(v) for v in stack["entries"]])
    say("queue", queue["size"], *[show_value(v) for v in queue["entries"]])
    say("grids", "%dx%d:%d" % (g10["width"], g10["height"], g10["columns"]), len(g10["cells"]),
        "%dx%d:%d" % (g30["width"], g30["height"], g30["columns"]), len(g30["cells"]),
        "col3", col3["columns"], show_value(col3["cells"][4]))
    say("writes", client.set_ds(0, 0, 0, 0, "written"), client.set_ds(3, 0, queue["size"], 0, 1.0),
        client.set_ds(5, 0, 9, 9, 99.0), client.set_ds(0, 0, 60, 0, 1.0))
    client.resume()
    got = s.until(lambda st: "written" in st["output"] or st["stopped"] == 1, seconds=30)
    say("resumed", "printed" if "written" in got["output"] else "not printed")
    st = client.state(0x08)
    say("running state", st["stopped"], "globals", len(st["globals"]) > 0)
    watches = client.watches([(1, plan_record(plan["watches"]["x"]))])
    say("watch while running", show_value(watches[1]))
    # The game ends once ds_list element 1 says so.
    client.set_ds(0, 0, 1, 0, "end")
    client.quit()
    client.close()
    say("quit sent")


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
        plan = None
        if "--plan" in options:
            with open(options["--plan"]) as f:
                plan = json.load(f)
        drive(options.get("--token"), offsets, int(options.get("--qbdebug-size", "0")), rest,
              options.get("--scenario", "session"), plan)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
