#!/usr/bin/env python3
"""Damages a game file's EXTN chunk as a shifted offset would: the
finalisation-name offset of every extension file record moves by DELTA
bytes, so that it names the middle (or the neighbour) of the text it named.
Everything else stays, and the chunk still reads: the game loads and its
finalisation names a function that does not exist.

    shift_extension_final_names.py IN OUT DELTA

The layout walked (little-endian, offsets from the start of the file): the
chunk body is a package count and one offset per package (0: none); a
package record is six words (folder, name, version and class name texts,
the file list, the option list); a file list is a count and one offset per
file; a file record begins with the file name, then the finalisation name.
Prints how many names it moved.
"""
import struct
import sys


def chunk_body(data, tag):
    pos = 8
    while pos + 8 <= len(data):
        size = struct.unpack_from("<I", data, pos + 4)[0]
        if data[pos:pos + 4] == tag:
            return pos + 8
        pos += 8 + size
    raise SystemExit("no %s chunk" % tag.decode())


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def main():
    source, target, delta = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = bytearray(open(source, "rb").read())
    body = chunk_body(data, b"EXTN")
    moved = 0
    for p in range(u32(data, body)):
        package = u32(data, body + 4 + 4 * p)
        if not package or not u32(data, package + 16):
            continue
        files = u32(data, package + 16)
        for f in range(u32(data, files)):
            record = u32(data, files + 4 + 4 * f)
            name = u32(data, record + 4) if record else 0
            if name:
                struct.pack_into("<I", data, record + 4, name + delta)
                moved += 1
    open(target, "wb").write(data)
    print(moved)


if __name__ == "__main__":
    main()
