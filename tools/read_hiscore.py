#!/usr/bin/env python3
"""Reads a hiscore.dat the runner wrote and prints its ten entries, one a line:
"<score> <name>" ("-" for an entry without a name). Checks the magic, the stored
length against the file's size and the 0xF0 padding; exits 1 on any mismatch.

    python3 tools/read_hiscore.py SAVE_AREA/hiscore.dat
"""
import struct
import sys


def read(data):
    if len(data) < 8:
        raise ValueError("short header")
    magic, total = struct.unpack_from("<II", data, 0)
    if magic != 0x43534948 or data[:4] != b"HISC":
        raise ValueError("bad magic")
    if total != len(data):
        raise ValueError(f"stored length {total} != file size {len(data)}")
    at, entries = 8, []
    for _ in range(10):
        (n,) = struct.unpack_from("<I", data, at)
        at += 4
        name = data[at:at + n]
        pad = (-n) % 4
        if data[at + n:at + n + pad] != b"\xf0" * pad:
            raise ValueError("padding is not 0xF0")
        at += n + pad
        (score,) = struct.unpack_from("<i", data, at)
        at += 4
        entries.append((score, name.decode("utf-8") if n else None))
    if at != total:
        raise ValueError("entries do not end at the stored length")
    return entries


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        entries = read(data)
    except (ValueError, struct.error) as e:
        print(f"bad file: {e}")
        return 1
    for score, name in entries:
        print(score, "-" if name is None else name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
