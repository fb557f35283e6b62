#!/usr/bin/python3
"""Makes tests/fixtures/sequence/event_windows.txt: head movements over keyframe
stores and the keyframe times, in passing order, that the event window of each
movement takes in (messages and moments: the inclusive flag set).

A model of the window rules written apart from the engine's code: the
one-window query and the windows of each loop mode. Every value is a multiple
of 0.5 so that single precision holds it exactly.

Line format:
  LOOP WRAPPED RATE LENGTH FROM TO DIRECTION | TIME:LENGTH:STRETCH ... | TIME ...
"""
import os
import random


def in_window(keys, a, b, d, inclusive, end):
    """Indices (in passing order) between a and b moving in direction d."""
    if not keys:
        return []
    lo, hi = min(a, b), max(a, b)
    if d > 0:
        lo_in, hi_in = True, (hi == end and inclusive)
        first = keys[0][0]
        if (first > hi) if hi_in else (first >= hi):
            return []
    else:
        hi_in, lo_in = True, (lo == 0 and inclusive)
        if keys[0][0] > hi:
            return []

    def ends_before(k):
        e = k[0] + k[1]
        return e < lo or (e == lo and not lo_in)

    if not keys[-1][2] and ends_before(keys[-1]):
        return []
    below = [i for i, k in enumerate(keys) if k[0] <= lo]
    g = below[-1] if below else 0
    if ends_before(keys[g]):
        g += 1
    upto = [i for i, k in enumerate(keys) if (k[0] <= hi if hi_in else k[0] < hi)]
    h = upto[-1] if upto else -1
    if h < g:
        return []
    span = list(range(g, h + 1))
    return span[::-1] if a > b else span


def window(keys, loop, wrapped, rate, length, p, h, d, inclusive=True):
    L = length
    out = []
    if loop == 0:
        out += in_window(keys, p, h, d, inclusive, L)
    elif loop == 1:
        if d > 0:
            if h >= p and not wrapped:
                out += in_window(keys, p, h, d, inclusive, L)
            else:
                if not (p == L and inclusive):
                    out += in_window(keys, p, L, d, inclusive, L)
                out += in_window(keys, 0, h, d, inclusive, L)
        else:
            if h <= p and not wrapped:
                out += in_window(keys, p, h, d, inclusive, L)
            else:
                if not (p == 0 and inclusive):
                    out += in_window(keys, p, 0, d, inclusive, L)
                out += in_window(keys, L, h, d, inclusive, L)
    elif loop == 2:
        r = 0.99 * rate if rate > 0 else 0
        if d > 0:
            if h >= p and not wrapped and h - p >= r:
                out += in_window(keys, p, h, d, False, -1)
            else:
                if not (p <= 0 and inclusive):
                    out += in_window(keys, p, 0, -d, False, -1)
                out += in_window(keys, 0, h, d, inclusive, L)
        else:
            if h <= p and not wrapped and p - h >= r:
                out += in_window(keys, p, h, d, False, -1)
            else:
                if not (p >= L and inclusive):
                    out += in_window(keys, p, L, -d, False, -1)
                out += in_window(keys, L, h, d, inclusive, L)
    return [keys[i][0] for i in out]


def points(times):
    return [(t, 0.0, 0) for t in times]


def fmt(v):
    return ("%g" % v)


def line(keys, loop, wrapped, rate, length, p, h, d):
    fired = window(keys, loop, wrapped, rate, length, p, h, d)
    return "%d %d %s %s %s %s %s | %s | %s" % (
        loop, wrapped, fmt(rate), fmt(length), fmt(p), fmt(h), fmt(d),
        " ".join("%s:%s:%d" % (fmt(t), fmt(l), s) for t, l, s in keys),
        " ".join(fmt(t) for t in fired))


def main():
    every = points([float(t) for t in range(61)])
    cases = [
        (every, 1, 1, 4, 60, 58, 2, 1),    # loop wrapping forwards
        (every, 0, 0, 4, 60, 57, 60, 1),   # play once reaching the end
        (every, 0, 0, 5, 60, 5, 0, -1),    # play once backwards to 0
        (every, 2, 0, 4, 60, 58, 58, -1),  # ping-pong bounce off the end
        (every, 2, 0, 4, 60, 2, 2, 1),     # ping-pong bounce off 0
        (every, 1, 0, 2, 60, 10, 12, 1),   # loop, no wrap
        (every, 1, 1, 3, 60, 1, 58, -1),   # loop wrapping backwards
        (every, 1, 0, 0, 60, 12, 12, 1),   # still head
        (points([10.0]), 0, 0, 1, 60, 10, 11, 1),
        ([(10.0, 5.0, 0)], 0, 0, 1, 60, 12, 13, 1),   # inside a long keyframe
        ([(10.0, 5.0, 0)], 0, 0, 1, 60, 15, 16, 1),   # at its end
        ([(10.0, 5.0, 0)], 0, 0, 1, 60, 16, 15, -1),  # at its end, backwards
        ([(10.0, 1.0, 1), (30.0, 1.0, 0)], 0, 0, 1, 60, 20, 21, 1),
    ]
    rng = random.Random(81)
    for _ in range(80):
        n = rng.randint(0, 6)
        times = sorted(set(rng.randint(0, 40) / 2 for _ in range(n)))
        keys = [(t, rng.choice([0, 0, 0.5, 1, 3]), rng.choice([0, 0, 1])) for t in times]
        loop = rng.choice([0, 1, 2])
        length = 20.0
        rate = rng.choice([0.5, 1, 2, 4])
        d = rng.choice([1, -1])
        p = rng.randint(0, 40) / 2
        h = rng.randint(0, 40) / 2
        wrapped = rng.choice([0, 0, 1])
        cases.append((keys, loop, wrapped, rate, length, p, h, d))
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "tests", "fixtures", "sequence", "event_windows.txt")
    with open(path, "w") as out:
        out.write("# Made by tools/make_sequence_window_fixture.py: "
                  "LOOP WRAPPED RATE LENGTH FROM TO DIRECTION | TIME:LENGTH:STRETCH ... | TIMES PASSED\n")
        for c in cases:
            out.write(line(*c) + "\n")


if __name__ == "__main__":
    main()
