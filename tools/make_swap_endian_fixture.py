#!/usr/bin/env python3
"""Makes tests/fixtures/graphics/swap_endian.txt: blocks of vertex bytes before
and after the byte-order swap of a vertex format, from a model written here.

The model: a format is a list of element types (1..4 floats of 4 bytes, 5 a
colour word, 6 four bytes; any other type has no words and takes no room).
Vertex i starts at start + i * stride; every 4-byte word of every element is
reversed. Without wrap a known size (>= 0) cuts the count to the whole
vertices between the start and the end; a negative start swaps nothing. With
wrap a size of 0 or less swaps nothing, the count is cut to size // stride
when count * stride exceeds the size, and every byte position is taken
modulo the size.

Each case is three lines:
    case types=T,T,... count=N start=S size=Z wrap=0|1
    in HEX
    out HEX
Run from the repository root: /usr/bin/python3 tools/make_swap_endian_fixture.py
"""
import random

WORDS = {1: 1, 2: 2, 3: 3, 4: 4, 5: 1, 6: 1}


def swap(types, data, count, start, size, wrap):
    out = bytearray(data)
    offsets, stride = [], 0
    for t in types:
        offsets.append(stride)
        stride += 4 * WORDS.get(t, 0)
    if stride <= 0 or count <= 0:
        return out
    if wrap:
        if size <= 0:
            return out
        if count * stride > size:
            count = size // stride
    else:
        if start < 0:
            return out
        if size >= 0 and start + count * stride > size:
            count = max(0, (size - start) // stride)

    def pos(p):
        return p % size if wrap else p

    for i in range(count):
        base = start + i * stride
        for t, off in zip(types, offsets):
            for w in range(WORDS.get(t, 0)):
                word = [pos(base + off + 4 * w + k) for k in range(4)]
                values = [out[p] for p in word]
                for p, v in zip(word, reversed(values)):
                    out[p] = v
    return out


CASES = [
    # (types, count, start, size, wrap, block length)
    ([2, 5], 3, 0, 36, False, 36),         # fits exactly
    ([3, 5, 2], 4, 8, 80, False, 80),      # cut: (80 - 8) // 24 = 3 vertices
    ([1, 6], 5, 4, -1, False, 48),         # unknown size: all five
    ([2, 5], 2, 40, 36, False, 48),        # start past the end: nothing
    ([4], 5, 0, 48, True, 48),             # wrap: cut to 48 // 16 = 3
    ([2, 5], 3, 20, 40, True, 40),         # wrap: positions go round the end
    ([3], 2, -6, 30, True, 30),            # wrap: a negative start goes round too
    ([2, 5], 2, 0, -1, True, 24),          # wrap without a known size: nothing
    ([2, 7, 5], 2, 0, 24, False, 24),      # an element of no valid type takes no room
]


def main():
    rng = random.Random(7)
    lines = ["# Vertex bytes before and after the byte-order swap; made by tools/make_swap_endian_fixture.py"]
    for types, count, start, size, wrap, length in CASES:
        data = bytes(rng.randrange(256) for _ in range(length))
        out = swap(types, data, count, start, size, wrap)
        lines.append("case types=%s count=%d start=%d size=%d wrap=%d" %
                     (",".join(map(str, types)), count, start, size, 1 if wrap else 0))
        lines.append("in " + data.hex())
        lines.append("out " + bytes(out).hex())
    with open("tests/fixtures/graphics/swap_endian.txt", "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
