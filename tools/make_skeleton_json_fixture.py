#!/usr/bin/env python3
"""Writes tests/fixtures/skeleton/json_trees.txt: JSON documents and the node
trees the skeleton runtime's JSON parser must build of them, as Python's json
module reads the same text, and the fuzz seeds in
tests/fuzz/corpus/fuzz_skeleton_json/.

Each document is a block:
    doc NAME
    text HEX                 the document's bytes
    node DEPTH TYPE SIZE ASINT ASFLOAT NAME TEXT     one line per node, depth first
    end
TYPE is 0 false, 1 true, 2 null, 3 number, 4 string, 5 array, 6 object; SIZE
the child count of containers; ASINT the number truncated toward zero and
saturated to the int32 range (1 for true); ASFLOAT the bits of the number in
single precision as 8 hexadecimal digits; NAME and TEXT the member name and
the string's UTF-8 bytes in hexadecimal, "-" when absent. The parser drops
U+0000 from strings, so the expected texts do too.

Numbers are chosen so that the parser's double-precision accumulation and
Python's correctly rounded reading give the same single-precision value and
the same integer part. Run from the repository root; the output is
committed."""
import json
import math
import os
import random
import struct

OUT = "tests/fixtures/skeleton/json_trees.txt"
SEEDS = "tests/fuzz/corpus/fuzz_skeleton_json"
INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1


class Pairs(list):
    """An object as Python reads it with object_pairs_hook: duplicates kept."""


def float_bits(d):
    try:
        return struct.unpack("<I", struct.pack("<f", d))[0]
    except OverflowError:
        return 0x7F800000 if d > 0 else 0xFF800000


def as_int(d):
    if math.isnan(d):
        return 0
    if d >= INT_MAX:
        return INT_MAX
    if d <= INT_MIN:
        return INT_MIN
    return int(d)


def number_is_stable(text):
    """True when small errors of the accumulation cannot change the result."""
    d = float(text)
    if d == 0 or math.isinf(d):
        return True
    near = [d * (1 + 1e-13), d * (1 - 1e-13)]
    return all(float_bits(x) == float_bits(d) and as_int(x) == as_int(d) for x in near)


def hexed(b):
    return b.hex() if b is not None else "-"


def text_bytes(s):
    return s.replace("\0", "").encode("utf-8")


def tree_lines(value, depth, name, out):
    n = hexed(text_bytes(name)) if name is not None else "-"
    if value is False:
        out.append("node %d 0 0 0 00000000 %s -" % (depth, n))
    elif value is True:
        out.append("node %d 1 0 1 00000000 %s -" % (depth, n))
    elif value is None:
        out.append("node %d 2 0 0 00000000 %s -" % (depth, n))
    elif isinstance(value, (int, float)):
        d = float(value)
        out.append("node %d 3 0 %d %08x %s -" % (depth, as_int(d), float_bits(d), n))
    elif isinstance(value, str):
        out.append("node %d 4 0 0 00000000 %s %s" % (depth, n, hexed(text_bytes(value))))
    elif isinstance(value, Pairs):
        out.append("node %d 6 %d 0 00000000 %s -" % (depth, len(value), n))
        for key, child in value:
            tree_lines(child, depth + 1, key, out)
    else:
        out.append("node %d 5 %d 0 00000000 %s -" % (depth, len(value), n))
        for child in value:
            tree_lines(child, depth + 1, None, out)


# ---- random documents ----------------------------------------------------------------

ALPHABET = (list("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-.:,[]{}")
            + ['"', "\\", "/", "\n", "\t", "\b", "\f", "\r", "\x01", "\x1f", "\x00", "\x7f"]
            + ["\u00e9", "\u00df", "\u4e2d", "\u20ac", "\U0001F600", "\U0001D11E", "\uffff", "\u0800"])


def random_string(rng, longest=12):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, longest)))


def random_number_text(rng):
    while True:
        kind = rng.randrange(6)
        if kind == 0:
            text = str(rng.randint(-1000, 1000))
        elif kind == 1:
            text = str(rng.randint(-5 * 10 ** 9, 5 * 10 ** 9))  # beyond int32 on both sides
        elif kind == 2:
            text = "%.*f" % (rng.randint(1, 6), rng.uniform(-5000, 5000))
        elif kind == 3:
            text = repr(rng.uniform(-1, 1))
        elif kind == 4:
            text = "%d%s%s%d" % (rng.randint(1, 99), rng.choice("eE"), rng.choice(["", "+", "-"]),
                                 rng.randint(0, 12))
        else:
            text = "%.3fe%d" % (rng.uniform(-10, 10), rng.randint(-20, 20))
        if text in ("-0",) or text.startswith("-0e") or not number_is_stable(text):
            continue
        return text


def random_value(rng, depth):
    kind = rng.randrange(9 if depth < 5 else 5)
    if kind == 0:
        return ("lit", rng.choice(["true", "false", "null"]))
    if kind in (1, 2):
        return ("num", random_number_text(rng))
    if kind in (3, 4):
        return ("str", random_string(rng))
    if kind in (5, 6):
        return ("arr", [random_value(rng, depth + 1) for _ in range(rng.randint(0, 5))])
    members = []
    for _ in range(rng.randint(0, 5)):
        key = random_string(rng, 6)
        if members and rng.random() < 0.15:
            key = members[0][0]  # a duplicate name
        members.append((key, random_value(rng, depth + 1)))
    return ("obj", members)


def space(rng):
    return "".join(rng.choice(" \t\r\n") for _ in range(rng.choice([0, 0, 1, 2])))


def write(value, rng, ascii_only):
    kind, body = value
    if kind == "lit":
        return body
    if kind == "num":
        return body
    if kind == "str":
        return json.dumps(body, ensure_ascii=ascii_only)
    if kind == "arr":
        inner = ("," + space(rng)).join(space(rng) + write(v, rng, ascii_only) + space(rng) for v in body)
        return "[" + space(rng) + inner + "]"
    inner = []
    for key, v in body:
        inner.append(space(rng) + json.dumps(key, ensure_ascii=ascii_only) + space(rng) + ":" + space(rng)
                     + write(v, rng, ascii_only) + space(rng))
    return "{" + space(rng) + ",".join(inner) + "}"


# ---- hand-written documents --------------------------------------------------------------

HAND = [
    ("empty_object", ' \t\r\n{ }'),
    ("numbers", '[1e-2, -2.5, 0.5, 1.5e3, 2E+2, -7e2, 100, -100, 2147483647, 2147483648, -2147483649, '
                '1e400, -1e400, 0.1, 3.4e38, 1e39, 1e-50, 0, 0.0, -0.0, 123456.789]'),
    ("escapes", r'["\"\\\/\b\f\n\r\t", "\u00e9", "\ud83d\ude00", "a\u0000b", "\u20ac\u4e2d", "\uFFFF", "x\u0041y"]'),
    ("literals", '{"t": true, "f": false, "n": null, "nested": {"a": [true, [false, [null]]]}}'),
    ("duplicates", '{"name": 1, "NAME": 2, "name": 3}'),
    ("skeleton", json.dumps({
        "skeleton": {"hash": "abc", "spine": "4.0.64", "x": -120.5, "y": -3, "width": 240, "height": 400,
                     "fps": 30, "images": "./images/", "audio": ""},
        "bones": [{"name": "root"}, {"name": "hip", "parent": "root", "y": 120.25, "rotation": 90},
                  {"name": "arm", "parent": "hip", "length": 42.5, "scaleX": 1.1, "transform": "noScale",
                   "color": "ff000080"}],
        "slots": [{"name": "body", "bone": "hip", "attachment": "body", "color": "ffffffff", "blend": "additive"}],
        "skins": [{"name": "default", "attachments": {"body": {"body": {
            "type": "mesh", "uvs": [0, 0, 1, 0, 1, 1, 0, 1], "triangles": [0, 1, 2, 2, 3, 0],
            "vertices": [-10, -10, 10, -10, 10, 10, -10, 10], "hull": 4, "width": 20, "height": 20}}}}],
        "events": {"footstep": {"int": 3, "float": 0.5, "string": "step", "audio": "step.ogg", "volume": 0.8}},
        "animations": {"walk": {"bones": {"hip": {"rotate": [{"time": 0, "angle": 0}, {"time": 0.5, "angle": 12.5},
                                                             {"time": 1, "angle": 0}]}}}}}, indent=2)),
]


def main():
    rng = random.Random(63)
    docs = list(HAND)
    for i in range(60):
        value = random_value(rng, 0)
        docs.append(("random_%02d" % i, space(rng) + write(value, rng, ascii_only=rng.random() < 0.5) + space(rng)))
    lines = ["# Made by tools/make_skeleton_json_fixture.py from Python's json module; do not edit."]
    for name, text in docs:
        parsed = json.loads(text, object_pairs_hook=Pairs)
        lines.append("doc " + name)
        lines.append("text " + text.encode("utf-8").hex())
        tree_lines(parsed, 0, None, lines)
        lines.append("end")
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.makedirs(SEEDS, exist_ok=True)
    # The target's first byte picks an exact buffer (even) or a terminated text (odd).
    for name, text in HAND:
        for mode, suffix in ((0, ""), (1, "_terminated")):
            with open(os.path.join(SEEDS, name + suffix + ".json"), "wb") as f:
                f.write(bytes([mode]) + text.encode("utf-8"))
    print("%d documents" % len(docs))


if __name__ == "__main__":
    main()
