#!/usr/bin/env python3
"""Reference answers of the platform built-ins, from Python's own modules.

  platform_reference.py texts HEX ...   for each text (its UTF-8 bytes in hex, "-" for the
                                        empty text) one line: md5 and sha1 of the UTF-8 bytes,
                                        md5 and sha1 of the 16-bit units, base64 of the bytes
  platform_reference.py files PATH ...  for each file one line: md5 and sha1 of its bytes
  platform_reference.py machine PATH    the machine's figures, one "key value" line each: the
                                        size of the file system holding PATH, physical memory,
                                        processors online and the largest socket receive buffer

The 16-bit units: each code point up to 0xFFFF is one little-endian unit; one above it is two,
its low 16 bits first and then the rest (the code point's four little-endian bytes), not a
surrogate pair.
"""
import base64
import hashlib
import os
import shutil
import struct
import sys


def units(text):
    out = b""
    for ch in text:
        cp = ord(ch)
        out += struct.pack("<H", cp) if cp <= 0xFFFF else struct.pack("<HH", cp & 0xFFFF, cp >> 16)
    return out


def texts(args):
    for arg in args:
        raw = b"" if arg == "-" else bytes.fromhex(arg)
        u = units(raw.decode("utf-8"))
        print(hashlib.md5(raw).hexdigest(), hashlib.sha1(raw).hexdigest(), hashlib.md5(u).hexdigest(),
              hashlib.sha1(u).hexdigest(), base64.b64encode(raw).decode("ascii") or "-")


def files(args):
    for path in args:
        data = open(path, "rb").read()
        print(hashlib.md5(data).hexdigest(), hashlib.sha1(data).hexdigest())


def machine(path):
    print("totalDiskSpace", shutil.disk_usage(path).total)
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                print("totalMemory", int(line.split()[1]) * 1024)
    print("cpuCount", os.sysconf("SC_NPROCESSORS_ONLN"))
    with open("/proc/sys/net/core/rmem_max") as f:
        print("maxSocketBufferSize", int(f.read()))
    print("machine", os.uname().machine)


if __name__ == "__main__":
    mode, rest = sys.argv[1], sys.argv[2:]
    {"texts": texts, "files": files, "machine": lambda a: machine(a[0])}[mode](rest)
