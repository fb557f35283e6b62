#!/usr/bin/env python3
"""Makes the expected values of the binary-buffer tests with Python's own
struct, zlib, hashlib and base64 modules.

  tools/make_buffer_fixtures.py        rewrites tests/fixtures/buffer_*.txt

buffer_typed_io.txt: sequences of typed writes (and seeks) on fixed, grow and
wrap buffers of several alignments, with the bytes that must result. Values
are packed with struct; the position rules (alignment grid of the whole
stream, wrap offset, doubling growth) are modelled here.

buffer_whole_ops.txt: digests, CRC-32, base64 and zlib streams of sample byte
strings.
"""
import base64
import hashlib
import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
FIXTURES = os.path.join(ROOT, "tests", "fixtures")

FIXED, GROW, WRAP = 0, 1, 2
U8, S8, U16, S16, U32, S32, F16, F32, F64, BOOL, STRING, U64, TEXT = range(1, 14)
SIZES = {U8: 1, S8: 1, BOOL: 1, U16: 2, S16: 2, F16: 2, U32: 4, S32: 4, F32: 4, F64: 8, U64: 8}


def trunc64(v):
    if math.isnan(v):
        return 0
    return max(-(1 << 63), min((1 << 63) - 1, int(v)))


def to_int32(v):
    return trunc64(v) & 0xFFFFFFFF


def to_uint32(v):
    if math.isnan(v):
        return 0
    if v < 0:
        return max(trunc64(v), -(1 << 31)) & 0xFFFFFFFF
    return min(int(v), 0xFFFFFFFF)


def pack(t, v):
    if t in (STRING, TEXT):
        b = v.encode()
        return b + (b"\0" if t == STRING else b"")
    if t in (U8, S8):
        return struct.pack("<B", to_int32(v) & 0xFF)
    if t == U16:
        return struct.pack("<H", to_uint32(v) & 0xFFFF)
    if t == S16:
        return struct.pack("<H", to_int32(v) & 0xFFFF)
    if t == U32:
        return struct.pack("<I", to_uint32(v))
    if t == S32:
        return struct.pack("<I", to_int32(v))
    if t == F16:
        return struct.pack("<e", struct.unpack("<f", struct.pack("<f", v))[0])
    if t == F32:
        return struct.pack("<f", v)
    if t == F64:
        return struct.pack("<d", v)
    if t == BOOL:
        return struct.pack("<B", 1 if v > 0.5 else 0)
    if t == U64:
        return struct.pack("<q", trunc64(v))
    raise ValueError(t)


def unpack(t, b):
    fmt = {U8: "<B", S8: "<b", U16: "<H", S16: "<h", U32: "<I", S32: "<i", F16: "<e", F32: "<f", F64: "<d",
           BOOL: "<B", U64: "<q"}[t]
    return struct.unpack(fmt, b)[0]


class Model:
    def __init__(self, kind, size, align):
        a = align & 511
        p = 1
        while p < a:
            p <<= 1
        self.kind, self.align = kind, p
        self.data = bytearray(size)
        self.pos = self.wrap = self.used = 0

    @property
    def size(self):
        return len(self.data)

    def grow(self, need):
        n = self.size or 4
        while n < need:
            n *= 2
        self.data.extend(bytes(n - self.size))

    def align_step(self, writing):
        a = self.align
        p = ((self.pos + self.wrap + a - 1) // a) * a - self.wrap
        if p >= self.size:
            if self.kind == WRAP and self.size:
                while p >= self.size:
                    p -= self.size
                    self.wrap = (self.wrap + self.size) % a
            elif not (writing and self.kind == GROW):
                self.pos = p
                return False
        self.pos = p
        return True

    def store_wrapped(self, b):
        for byte in b:
            self.data[self.pos] = byte
            self.pos += 1
            if self.pos >= self.size:
                self.pos = 0
                self.wrap = (self.wrap + self.size) % self.align

    def write(self, t, v):
        if not self.align_step(True):
            return -2
        b = pack(t, v)
        if self.pos + len(b) > self.size:
            if self.kind == GROW:
                self.grow(self.pos + len(b))
            elif self.kind != WRAP:
                return -2
        if self.kind == WRAP:
            self.store_wrapped(b)
        else:
            self.data[self.pos:self.pos + len(b)] = b
            self.pos += len(b)
        self.used = min(max(self.used, self.pos), self.size)
        return 0

    def seek(self, base, off):
        if base == 0:
            self.pos, self.wrap = max(off, 0), 0
        elif base == 1:
            self.pos += off
            if self.kind == WRAP:
                while self.pos < 0:
                    self.pos += self.size
                    self.wrap = (self.wrap + self.align - self.size % self.align) % self.align
                while self.pos >= self.size:
                    self.pos -= self.size
                    self.wrap = (self.wrap + self.size) % self.align
            else:
                self.pos = max(self.pos, 0)
        elif base == 2:
            self.pos, self.wrap = self.size - min(max(off, 0), self.size), 0

    def read(self, t):
        if not self.align_step(False):
            return None
        if t in (STRING, TEXT):
            end = self.data.find(b"\0", self.pos)
            end = self.size if end < 0 else end
            s = bytes(self.data[self.pos:end]).decode()
            self.pos = end + 1
            return "s:" + s
        n = SIZES[t]
        if self.pos + n > self.size:
            if self.kind != WRAP:
                return None
            b = bytearray()
            for _ in range(n):
                b.append(self.data[self.pos])
                self.pos += 1
                if self.pos >= self.size:
                    self.pos = 0
                    self.wrap = (self.wrap + self.size) % self.align
        else:
            b = self.data[self.pos:self.pos + n]
            self.pos += n
        return unpack(t, bytes(b))


def fmt_value(v):
    return v if isinstance(v, str) and v.startswith("s:") else "s:" + v if isinstance(v, str) else repr(float(v))


SCALARS = [
    (U8, 200), (U8, -1), (U8, 300.7), (S8, -128), (S8, 127.9), (U16, 65535), (U16, -2), (U16, 70000),
    (S16, -32768), (S16, 40000), (U32, 4294967295), (U32, -1), (U32, 5e9), (U32, 123456.9), (S32, -2147483648),
    (S32, 4294967297.0), (S32, -3.7), (F16, 1.0), (F16, -2.5), (F16, 65504), (F16, 0.333), (F16, 1000.5),
    (F16, -0.0), (F32, 3.14159), (F32, -1e30), (F32, 1e-3), (F64, math.pi), (F64, -1e300), (F64, 5e-324),
    (BOOL, 0.5), (BOOL, 0.51), (BOOL, 2), (U64, 2 ** 53), (U64, -5.5), (U64, 9.3e18),
]


def cases():
    # Every scalar alone on a fixed buffer of its size: the bytes struct gives.
    for i, (t, v) in enumerate(SCALARS):
        yield ("scalar_%d" % i, FIXED, SIZES[t], 1, [("w", t, v)])
    mixed = [("w", U8, 7), ("w", U32, 0xDEADBEEF), ("w", S16, -2), ("w", F64, 2.5), ("w", STRING, "hi"),
             ("w", U16, 513), ("w", TEXT, "abc"), ("w", F32, -0.75), ("w", U64, 1 << 40), ("w", BOOL, 1)]
    for align in (1, 2, 4, 8, 16, 3, 600, 1024):
        yield ("mixed_fixed_a%d" % align, FIXED, 96, align, mixed)
        yield ("mixed_grow_a%d" % align, GROW, 0, align, mixed)
    # Fixed buffers refuse what does not fit and keep what did.
    yield ("fixed_full", FIXED, 6, 4, [("w", U8, 1), ("w", U32, 2), ("w", U16, 3), ("w", U8, 4)])
    yield ("fixed_three", FIXED, 3, 1, [("w", U32, 1), ("w", U16, 0x0102)])
    # Grow buffers double from 4 when empty.
    yield ("grow_from_zero", GROW, 0, 1, [("w", U32, 1), ("w", U8, 2), ("w", F64, 3.0)])
    yield ("grow_string", GROW, 2, 1, [("w", STRING, "hello_world")])
    # Wrap buffers go round, keeping the alignment grid of the whole stream.
    yield ("wrap_a4_s10", WRAP, 10, 4, [("w", U8, 1), ("w", U32, 0x11223344), ("w", U32, 0x55667788),
                                        ("w", U8, 9), ("w", U32, 0xAABBCCDD), ("w", U16, 0xEEFF)])
    yield ("wrap_a1_s5", WRAP, 5, 1, [("w", U32, 0x01020304), ("w", U32, 0x05060708), ("w", TEXT, "xyz")])
    yield ("wrap_a8_s12", WRAP, 12, 8, [("w", F64, 1.5), ("w", U8, 3), ("w", F64, -2.0), ("w", U16, 7),
                                        ("w", F64, 4.25)])
    yield ("wrap_seek_back", WRAP, 8, 1, [("w", U32, 0x01020304), ("s", 1, -6), ("w", U32, 0xA1A2A3A4)])
    yield ("wrap_seek_fwd", WRAP, 10, 4, [("s", 1, 23), ("w", U32, 0x0A0B0C0D), ("w", U8, 0xEE)])
    yield ("seek_end", FIXED, 16, 1, [("s", 2, 5), ("w", U32, 0x01020304), ("s", 0, 2), ("w", U16, 0xFFFF)])


def run(name, kind, size, align, ops):
    m = Model(kind, size, align)
    lines = ["case %s %d %d %d" % (name, kind, size, align)]
    for op in ops:
        if op[0] == "w":
            status = m.write(op[1], op[2])
            lines.append("w %d %s %d" % (op[1], fmt_value(op[2]), status))
        else:
            m.seek(op[1], op[2])
            lines.append("s %d %d %d" % (op[1], op[2], m.pos))
    lines.append("end %s %d %d %d %d" % (bytes(m.data).hex() or "-", m.size, m.pos, m.used, m.wrap))
    if kind != WRAP and all(op[0] == "w" for op in ops):
        # Read back from the start: each value as the buffer hands it over.
        m.seek(0, 0)
        for op in ops:
            v = m.read(op[1])
            lines.append("r %d %s" % (op[1], "fail" if v is None else fmt_value(v)))
    return lines


def whole_ops():
    samples = {
        "empty": b"",
        "abc": b"abc",
        "digits": b"123456789",
        "bytes256": bytes(range(256)),
        "text": b"The quick brown fox jumps over the lazy dog\r\n" * 20,
        "zeros": bytes(5000),
    }
    lines = []
    for name, data in samples.items():
        lines.append("sample %s %s" % (name, data.hex() or "-"))
        lines.append("md5 %s" % hashlib.md5(data).hexdigest())
        lines.append("sha1 %s" % hashlib.sha1(data).hexdigest())
        # The engine's CRC-32 keeps the register as it is: no final inversion.
        lines.append("crc %d" % (zlib.crc32(data) ^ 0xFFFFFFFF))
        lines.append("base64 %s" % (base64.b64encode(data).decode() or "-"))
        lines.append("zlib %s" % (zlib.compress(data).hex()))
    return lines


def main():
    os.makedirs(FIXTURES, exist_ok=True)
    out = ["# made by tools/make_buffer_fixtures.py"]
    for c in cases():
        out.extend(run(*c))
    with open(os.path.join(FIXTURES, "buffer_typed_io.txt"), "w") as f:
        f.write("\n".join(out) + "\n")
    with open(os.path.join(FIXTURES, "buffer_whole_ops.txt"), "w") as f:
        f.write("\n".join(["# made by tools/make_buffer_fixtures.py"] + whole_ops()) + "\n")


if __name__ == "__main__":
    main()
