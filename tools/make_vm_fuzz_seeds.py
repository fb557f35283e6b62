#!/usr/bin/env python3
"""Writes seed programs for the fuzz_vm_prepare target: a few small valid
blocks of bytecode (one little-endian word per instruction, operands after)."""
import os
import struct

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "fuzz", "corpus", "fuzz_vm_prepare")

D, I, L, B, V, S, E = 0, 2, 3, 4, 5, 6, 15
SLOT = dict(push=0, pushi=4, dup=6, conv=7, mul=8, div=9, rem=10, mod=11, add=12, sub=13, and_=14, or_=15,
            xor=16, neg=17, not_=18, shl=19, shr=20, cmp=21, b=22, bt=23, bf=24, ret=28, exit=29, popnull=30)


def op(name, a=0, b=0, low=0):
    return [(SLOT[name] << 24) | (b << 20) | (a << 16) | (low & 0xFFFF)]


def push(t, value):
    w = (SLOT["push"] << 24) | (t << 16) | 0x40000000
    if t == D:
        return [w] + list(struct.unpack("<2I", struct.pack("<d", value)))
    if t == L:
        return [w] + list(struct.unpack("<2I", struct.pack("<q", value)))
    return [w, value & 0xFFFFFFFF]


def branch(name, words):
    return [(SLOT[name] << 24) | (words & 0x7FFFFF)]


def write(name, words):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(struct.pack("<%dI" % len(words), *words))


def main():
    os.makedirs(OUT, exist_ok=True)
    # Sum of 1..10 in int32 words.
    loop = (op("pushi", E, 0, 0) + op("pushi", E, 0, 1) +
            op("dup", I) + op("pushi", E, 0, 10) + op("cmp", I, I, 6 << 8) + branch("bt", 8) +
            op("dup", I) + op("dup", I, 0, 0x8000 | 2 | (1 << 11)) + op("add", I, I) +
            op("dup", I, 0, 0x8000 | 1 | (1 << 11)) + op("pushi", E, 0, 1) + op("add", I, I) + branch("b", -10) +
            op("popnull", I) + op("conv", I, V) + op("ret", V))
    write("sum_loop.bin", loop)
    # Strings, conversions and comparisons.
    write("strings.bin", push(S, 1) + op("conv", S, V) + push(S, 3) + op("add", S, V) + push(S, 2) +
          op("cmp", S, V, 4 << 8) + op("conv", B, V) + op("ret", V))
    # Every arithmetic instruction on typed numbers.
    words = []
    for name, a, b in (("add", I, D), ("sub", L, D), ("mul", D, D), ("div", I, D), ("rem", D, D), ("mod", I, D),
                       ("and_", I, D), ("or_", L, D), ("xor", D, D), ("shl", I, D), ("shr", I, D)):
        words += push(D, 9.25) + (push(I, 3) if a == I else push(L, 3) if a == L else push(D, 3.0))
        words += op(name, a, b) + op("neg", D) + op("not_", D) + op("popnull", D)
    write("arith.bin", words + op("exit"))


if __name__ == "__main__":
    main()
