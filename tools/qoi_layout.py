"""Encoder for the engine's QOI image layout and its bzip2 wrapper.

Plain image: "fioq", width and height (16-bit little-endian), 4 bytes the
decoder does not read (0 here), then the chunk stream. Wrapped image: "2zoq",
the same width and height, the length of the plain image (32-bit), then the
plain image compressed with bzip2.

Chunks (the decoder keeps the current pixel, first r = g = b = 0, a = 255,
and an index of 64 pixels, first all zero bytes):
  00iiiiii                      index: the pixel is index[i]
  010nnnnn                      short run of n + 1 (1..32)
  011nnnnn mmmmmmmm             long run of (n << 8 | m) + 33 (33..8224)
  10rrggbb                      small difference, each -2..1
  110rrrrr ggggbbbb             medium difference: r -16..15, g and b -8..7
  1110rrrr rgggggbb bbbaaaaa    large difference: r, g, b, a each -16..15
  1111rgba + a byte a flag      colour: the flagged channels, in order r g b a
Differences are two's complement, added modulo 256. After a difference or
colour chunk the pixel is stored at index[(r ^ g ^ b ^ a) & 63]; index and
run chunks leave the index alone. There is no end marker.
"""
import bz2
import struct

MAGIC_PLAIN = b"fioq"
MAGIC_WRAPPED = b"2zoq"


def _wrap8(v):
    """A channel difference as a signed value in -128..127."""
    return ((v + 128) & 255) - 128


def _emit_run(out, run):
    while run > 0:
        if run <= 32:
            out.append(0x40 | (run - 1))
            return
        take = min(run, 8224)
        n = take - 33
        out += bytes([0x60 | (n >> 8), n & 255])
        run -= take


def encode(rgba, width, height):
    """The plain image of width x height RGBA pixels (bytes)."""
    out = bytearray(MAGIC_PLAIN + struct.pack("<HHI", width, height, 0))
    index = [(0, 0, 0, 0)] * 64
    current = (0, 0, 0, 255)
    run = 0
    for i in range(width * height):
        px = tuple(rgba[i * 4:i * 4 + 4])
        if px == current:
            run += 1
            continue
        _emit_run(out, run)
        run = 0
        slot = (px[0] ^ px[1] ^ px[2] ^ px[3]) & 63
        if index[slot] == px:
            out.append(slot)
            current = px
            continue
        dr, dg, db, da = (_wrap8(px[c] - current[c]) for c in range(4))
        if da == 0 and all(-2 <= d <= 1 for d in (dr, dg, db)):
            out.append(0x80 | (dr & 3) << 4 | (dg & 3) << 2 | (db & 3))
        elif da == 0 and -16 <= dr <= 15 and -8 <= dg <= 7 and -8 <= db <= 7:
            out += bytes([0xC0 | (dr & 31), (dg & 15) << 4 | (db & 15)])
        elif all(-16 <= d <= 15 for d in (dr, dg, db, da)):
            r, g, b, a = (d & 31 for d in (dr, dg, db, da))
            out += bytes([0xE0 | r >> 1, (r & 1) << 7 | g << 2 | b >> 3, (b & 7) << 5 | a])
        else:
            flags = 0
            values = bytearray()
            for c in range(4):
                if px[c] != current[c]:
                    flags |= 8 >> c
                    values.append(px[c])
            out.append(0xF0 | flags)
            out += values
        index[slot] = px
        current = px
    _emit_run(out, run)
    return bytes(out)


def wrap(plain, width, height):
    """The bzip2-wrapped form of a plain image."""
    return MAGIC_WRAPPED + struct.pack("<HHI", width, height, len(plain)) + bz2.compress(plain, 9)
