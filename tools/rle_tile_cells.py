#!/usr/bin/python3
"""Run-length codes tile-map cell words the way room layer records store them
and prints the bytes as hexadecimal (the builder's cells= value).

A run of 2 to 128 equal words becomes a control byte 0x80 | (n - 1) and the
word; other words go in literal runs of up to 127: a control byte n and the
n words. Words are little-endian u32.

Usage: rle_tile_cells.py WORD [WORD ...]   (decimal or 0x-prefixed)
"""
import struct
import sys


def encode(words):
    out = bytearray()
    literal = []

    def flush():
        while literal:
            chunk = literal[:127]
            del literal[:127]
            out.append(len(chunk))
            for w in chunk:
                out.extend(struct.pack("<I", w))

    i = 0
    while i < len(words):
        n = 1
        while i + n < len(words) and words[i + n] == words[i] and n < 128:
            n += 1
        if n >= 2:
            flush()
            out.append(0x80 | (n - 1))
            out.extend(struct.pack("<I", words[i]))
        else:
            literal.append(words[i])
        i += n
    flush()
    return bytes(out)


def main():
    words = [int(w, 0) & 0xFFFFFFFF for w in sys.argv[1:]]
    print(encode(words).hex())


if __name__ == "__main__":
    main()
