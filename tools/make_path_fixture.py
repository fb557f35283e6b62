#!/usr/bin/python3
"""Writes tests/world/path_model_cases.inc: the computed points, lengths and
positions of straight and smooth, open and closed paths at precisions 0 to 8
and 12, from an independent model of the path recompute (midpoint corner
subdivision that stops at depth 0 or at legs of at most 4 pixels).

Run from the repository root: /usr/bin/python3 tools/make_path_fixture.py
"""
import math

CONTROL = [(0, 0, 100), (64, 0, 50), (64, 48, 100), (10, 80, 200), (-20, 30, 100)]
FRACTIONS = [0, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9, 1]


def mid(a, b):
    return tuple((a[i] + b[i]) / 2 for i in range(3))


def far(a, b):
    return (b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2 > 16


def corner(out, depth, a, b, q):
    if depth <= 0:
        return
    m = tuple((a[i] + 2 * b[i] + q[i]) / 4 for i in range(3))
    if far(a, b):
        corner(out, depth - 1, a, mid(a, b), m)
    out.append(m)
    if far(b, q):
        corner(out, depth - 1, m, mid(b, q), q)


def compute(points, smooth, closed, precision):
    n = len(points)
    out = []
    if n == 0:
        return out
    if not smooth:
        out = list(points)
        if closed:
            out.append(points[0])
        return out
    if closed and precision <= 0:
        return []
    if not closed:
        out.append(points[0])
    corners = n if closed else max(0, n - 2)
    for i in range(corners):
        c0, c1, c2 = points[i % n], points[(i + 1) % n], points[(i + 2) % n]
        corner(out, precision, mid(c0, c1), c1, mid(c1, c2))
    if closed:
        if out:
            out.append(out[0])
    else:
        out.append(points[-1])
    return out


def lengths(out):
    acc, result = 0.0, []
    for i, p in enumerate(out):
        if i:
            acc += math.hypot(p[0] - out[i - 1][0], p[1] - out[i - 1][1])
        result.append(acc)
    return result


def position(out, lens, t):
    if not out:
        return (0, 0, 100)
    total = lens[-1] if len(out) > 1 else 0
    t = min(max(t, 0), 1)
    if len(out) == 1 or total == 0 or t <= 0:
        return out[0]
    if t == 1:
        return out[-1]
    d = t * total
    i = len(out) - 2
    for k in range(len(out) - 2):
        if d < lens[k + 1]:
            i = k
            break
    span = lens[i + 1] - lens[i]
    p = list(out[i])
    if span:
        f = (d - lens[i]) / span
        p = [out[i][c] + (out[i + 1][c] - out[i][c]) * f for c in range(3)]
    return tuple(p)


def main():
    lines = ["// Made by tools/make_path_fixture.py; do not edit.",
             "// {kind, closed, precision, count, length, {points (only when count <= 64)}, {positions at kFractions}}"]
    lines.append("constexpr float kFractions[] = {" + ", ".join(repr(float(f)) for f in FRACTIONS) + "};")
    lines.append("const PathModelCase kPathModelCases[] = {")
    for smooth in (0, 1):
        for closed in (0, 1):
            for precision in list(range(0, 9)) + [12]:
                if not smooth and precision != 4:
                    continue
                out = compute(CONTROL, smooth, closed, precision)
                lens = lengths(out)
                total = lens[-1] if len(out) > 1 else 0.0
                pts = ", ".join("{%r, %r, %r}" % p for p in out) if len(out) <= 64 else ""
                pos = ", ".join("{%r, %r, %r}" % tuple(position(out, lens, f)) for f in FRACTIONS)
                lines.append("    {%d, %s, %d, %d, %r, {%s}, {%s}}," % (
                    smooth, "true" if closed else "false", precision, len(out), total, pts, pos))
    lines.append("};")
    lines.append("constexpr float kPathModelControl[][3] = {" +
                 ", ".join("{%d, %d, %d}" % c for c in CONTROL) + "};")
    with open("tests/world/path_model_cases.inc", "w") as f:
        f.write("\n".join(lines) + "\n")


main()
