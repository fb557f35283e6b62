#!/usr/bin/env python3
"""Writes tests/fixtures/utf8_samples.txt: UTF-8 texts as Python encodes them, one per
line as "<hex bytes> <code points in hex, comma-separated>". Run once; the
output is committed."""
import os
import random

random.seed(20240601)
samples = [
    "", "plain", "a/b\\c", "h\u00e9llo w\u00f6rld", "\u20ac 100", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8",
    "\U0001F600\U0001F680", "mix \u00a0\u3000\ufeff end", "\u0800\u07ff\u0080\u007f\uffff\U00010000\U0010ffff",
]
# Random texts over every width (no surrogates, which Python refuses to encode).
for _ in range(40):
    chars = []
    for _ in range(random.randint(1, 30)):
        top = random.choice([0x7F, 0x7FF, 0xFFFF, 0x10FFFF])
        cp = random.randint(1, top)
        if 0xD800 <= cp <= 0xDFFF:
            cp = 0xE000
        chars.append(chr(cp))
    samples.append("".join(chars))

out = os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "utf8_samples.txt")
with open(out, "w") as f:
    for s in samples:
        f.write("%s %s\n" % (s.encode("utf-8").hex() or "-", ",".join("%x" % ord(c) for c in s) or "-"))
