#!/usr/bin/env python3
"""Makes the zip archives of the extraction tests in the folder given.

normal.zip  a folder entry, a file inside it, two plain files (one empty)
evil.zip    names that try to leave the destination, a symbolic link and an
            entry written through it, one plain file "ok.txt"
bomb.zip    one entry of 4 MiB of zeros (small compressed) and "ok.txt"
forged.zip  one stored entry whose sizes claim far more than it holds
Also writes normal.txt: one line per normal.zip file entry, "<name> <sha256>".
"""
import hashlib
import os
import struct
import sys
import zipfile


def add(z, name, data, mode=None, compress=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name)
    info.compress_type = compress
    if mode is not None:
        info.external_attr = mode << 16
        info.create_system = 3
    z.writestr(info, data)


def main(out):
    os.makedirs(out, exist_ok=True)
    normal = [("docs/", b""), ("docs/readme.txt", b"read me\n" * 50), ("top.bin", bytes(range(256)) * 9),
              ("empty.txt", b"")]
    with zipfile.ZipFile(os.path.join(out, "normal.zip"), "w") as z:
        for name, data in normal:
            add(z, name, data)
    with open(os.path.join(out, "normal.txt"), "w") as f:
        for name, data in normal:
            if not name.endswith("/") and data:
                f.write("%s %s\n" % (name, hashlib.sha256(data).hexdigest()))

    with zipfile.ZipFile(os.path.join(out, "evil.zip"), "w") as z:
        for name in ["../a", "..\\b", "..\\../c", "a/..", "/abs", "C:\\x", "sub/../../d", "x\\..\\..\\e"]:
            add(z, name, b"escaped " + name.encode())
        # A symbolic link to the parent, then an entry through it.
        add(z, "link", b"..", mode=0o120777)
        add(z, "link/f", b"through the link")
        add(z, "ok.txt", b"fine")

    with zipfile.ZipFile(os.path.join(out, "bomb.zip"), "w") as z:
        add(z, "big.bin", b"\0" * (4 << 20))
        add(z, "ok.txt", b"fine")

    # A stored entry whose local and central sizes say 0x7ffffff0.
    path = os.path.join(out, "forged.zip")
    with zipfile.ZipFile(path, "w") as z:
        add(z, "forged.bin", b"small body", compress=zipfile.ZIP_STORED)
    data = bytearray(open(path, "rb").read())
    huge = 0x7FFFFFF0
    local = data.find(b"PK\x03\x04")
    struct.pack_into("<II", data, local + 18, huge, huge)
    central = data.find(b"PK\x01\x02")
    struct.pack_into("<II", data, central + 20, huge, huge)
    open(path, "wb").write(bytes(data))


if __name__ == "__main__":
    main(sys.argv[1])
