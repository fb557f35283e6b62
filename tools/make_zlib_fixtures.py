#!/usr/bin/env python3
"""Makes the zlib fixtures under tests/fixtures/zlib with Python's zlib.

Each NAME.z holds one zlib stream; manifest.txt lists, one file a line,
"NAME.z RAW_LENGTH RAW_CRC32" (CRC-32 in hexadecimal) of the inflated bytes.
Run from anywhere: python3 tools/make_zlib_fixtures.py
"""
import os
import random
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "zlib")


def text_bytes():
    # Some 60 KB of varied lines: several input and output chunks.
    words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"]
    rng = random.Random(1105)
    lines = []
    for i in range(3000):
        lines.append("%05d %s\n" % (i, " ".join(rng.choice(words) for _ in range(rng.randint(1, 6)))))
    return "".join(lines).encode()


def main():
    os.makedirs(OUT, exist_ok=True)
    cases = {
        # Level 9 text.
        "text.z": zlib.compress(text_bytes(), 9),
        # Incompressible bytes: the compressed stream itself spans several 16 KB reads.
        "noise.z": zlib.compress(random.Random(7).randbytes(70000), 6),
        # 4 MiB of zeros from about 4 KB: many full output chunks per input chunk.
        "zeros.z": zlib.compress(bytes(4 << 20), 9),
        # Empty input.
        "empty.z": zlib.compress(b"", 6),
    }
    # A stream that needs a preset dictionary, which the engine never supplies.
    packer = zlib.compressobj(zdict=b"dictionary words")
    cases["dictionary.z"] = packer.compress(b"dictionary words and more dictionary words") + packer.flush()

    manifest = []
    for name, data in sorted(cases.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        if name == "dictionary.z":
            continue
        raw = zlib.decompress(data)
        manifest.append("%s %d %08x\n" % (name, len(raw), zlib.crc32(raw)))
    with open(os.path.join(OUT, "manifest.txt"), "w") as f:
        f.writelines(manifest)


if __name__ == "__main__":
    main()
