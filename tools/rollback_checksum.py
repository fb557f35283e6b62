#!/usr/bin/env python3
"""Reference model of the rollback state checksum over seeded random blocks.

Usage: rollback_checksum.py SEED COUNT

Prints COUNT lines "HEX CHECKSUM": a block's bytes in hexadecimal ("-" for
the empty block) and its checksum as eight hexadecimal digits. The checksum
is Fletcher-32 with both sums starting at 0xFFFF, the little-endian 16-bit
words read as signed values, the sums folded every 360 words, an odd last
byte added unsigned, and the final value ((B + (B << 16)) & 0xFFFF0000) | A,
all in 32-bit two's complement arithmetic.
"""
import random
import struct
import sys


def wrap(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def fold(value):
    return wrap((value >> 16) + (value & 0xFFFF))


def checksum(data):
    a = b = 0xFFFF
    words = len(data) // 2
    at = 0
    while words > 0:
        block = min(words, 360)
        words -= block
        for _ in range(block):
            (x,) = struct.unpack_from("<h", data, at)
            at += 2
            a = wrap(a + x)
            b = wrap(b + a)
        a = fold(a)
        b = fold(b)
    if len(data) % 2:
        a = wrap(a + data[-1])
        b = wrap(b + a)
    a = fold(a)
    return (((b + (b << 16)) & 0xFFFF0000) | (a & 0xFFFFFFFF)) & 0xFFFFFFFF


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    fixed = [0, 1, 2, 3, 719, 720, 721, 722, 1441, 4096]
    for i in range(count):
        size = fixed[i] if i < len(fixed) else rng.randrange(0, 6000)
        # Some blocks of extreme bytes, so the sums run near their bounds.
        if i % 7 == 3:
            data = bytes([0xFF, 0x7F] * (size // 2) + [0xFF] * (size % 2))
        elif i % 7 == 5:
            data = bytes([0x00, 0x80] * (size // 2) + [0x80] * (size % 2))
        else:
            data = bytes(rng.randrange(256) for _ in range(size))
        print(data.hex() if data else "-", "%08x" % checksum(data))


if __name__ == "__main__":
    main()
