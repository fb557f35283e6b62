#!/usr/bin/python3
"""An independent numpy model of the animation-curve channel sampling and
evaluation: linear, centripetal Catmull-Rom (float32 points, float64 knots and
weights, every pyramid point rounded to float32, the squared distances as one
float32 fused multiply-add) and cubic Bezier (float32), and the evaluation by
binary search with a float32 fused multiply-add.

    curve_reference.py fixture > tests/fixtures/sequence/curve_reference.txt
        the cases the sequence tests compare with, bit for bit
    curve_reference.py eval TYPE ITERATIONS POINTS X...
        the value at each x, one "%.9f" line each; POINTS is
        "posx:value[:inx:iny:outx:outy],..." (what a game prints with
        string_format(value, 0, 9))

Fixture lines: "case NAME TYPE ITERATIONS EXACT", then "point" lines of six
float32 bit patterns (posx value inx iny outx outy), "samples N" with N lines
of x and y bit patterns, "evals M" with M lines of x and result bit patterns,
and "end". EXACT 1: the engine must give the same bits; 0: within one ulp.
"""
import math
import random
import struct
import sys
from fractions import Fraction

import numpy as np

F = np.float32


def bits(x):
    return "0x%08x" % struct.unpack("<I", struct.pack("<f", float(x)))[0]


def fma32(a, b, c):
    """a * b + c rounded once to float32, ties to even (exact rationals)."""
    a, b, c = F(a), F(b), F(c)
    if not all(math.isfinite(float(v)) for v in (a, b, c)):
        return F(float(a) * float(b) + float(c))
    exact = Fraction(float(a)) * Fraction(float(b)) + Fraction(float(c))
    guess = F(float(exact))
    best = None
    for cand in (np.nextafter(guess, F(-np.inf)), guess, np.nextafter(guess, F(np.inf))):
        if not math.isfinite(float(cand)):
            continue
        err = abs(Fraction(float(cand)) - exact)
        if best is None or err < best[0] or (err == best[0] and (struct.unpack("<I", struct.pack("<f", float(cand)))[0] & 1) == 0):
            best = (err, cand)
    return best[1]


class Point:
    def __init__(self, x, v, inx=0.0, iny=0.0, outx=0.0, outy=0.0):
        self.x, self.v = F(x), F(v)
        self.inx, self.iny, self.outx, self.outy = F(inx), F(iny), F(outx), F(outy)


def catmull_rom(points, k):
    n = len(points)
    if n < 2:
        return []
    lo, hi = F(3.4028235e38), F(1.17549435e-38)
    for p in points:
        if p.v < lo:
            lo = p.v
        if p.v > hi:
            hi = p.v
    rng = F(hi - lo)
    if rng < F(1.0):
        rng = F(1.0)
    q = [(p.x, F((p.v - lo) / rng)) for p in points]
    r = [q[0]] + q + [q[-1]]

    def sq(a, b):
        dx, dy = F(b[0] - a[0]), F(b[1] - a[1])
        d = fma32(dx, dx, F(dy * dy))
        return F(0.0001) if d == F(0.0) else d

    def root4(d):
        return math.sqrt(math.sqrt(float(d)))

    def blend(a, wa, b, wb):
        return (F(wa * float(a[0]) + wb * float(b[0])), F(wa * float(a[1]) + wb * float(b[1])))

    out = []
    for s in range(n - 1):
        p0, p1, p2, p3 = r[s], r[s + 1], r[s + 2], r[s + 3]
        t1 = root4(sq(p0, p1))
        t2 = t1 + root4(sq(p1, p2))
        t3 = t2 + root4(sq(p2, p3))
        if k < 1:
            continue
        step = (t2 - t1) / k
        run = p1[0]
        for j in range(k):
            t = t1 + j * step
            a1 = blend(p0, (t1 - t) / t1, p1, t / t1)
            a2 = blend(p1, (t2 - t) / (t2 - t1), p2, (t - t1) / (t2 - t1))
            a3 = blend(p2, (t3 - t) / (t3 - t2), p3, (t - t2) / (t3 - t2))
            b1 = blend(a1, (t2 - t) / t2, a2, t / t2)
            b2 = blend(a2, (t3 - t) / (t3 - t1), a3, (t - t1) / (t3 - t1))
            c = blend(b1, (t2 - t) / (t2 - t1), b2, (t - t1) / (t2 - t1))
            x = c[0] if run < c[0] else run
            if p2[0] < x:
                x = p2[0]
            run = x
            out.append((x, F(F(c[1] * rng) + lo)))
    out.append((points[-1].x, points[-1].v))
    return out


def bezier(points, k):
    n = len(points)
    if n < 2:
        return []
    out = []
    if k >= 1:
        m = 2 * k
        dt = F(F(1.0) / F(m))
        for i in range(n - 1):
            p, q = points[i], points[i + 1]
            c1 = (F(p.x + p.outx), F(p.v + p.outy))
            c2 = (F(q.x + q.inx), F(q.v + q.iny))
            for j in range(m):
                t = F(dt * F(j))
                u = F(F(1.0) - t)
                w0 = F(F(u * u) * u)
                w1 = F(F(F(F(3.0) * u) * u) * t)
                w2 = F(F(F(F(3.0) * u) * t) * t)
                w3 = F(F(t * t) * t)
                x = F(F(F(F(w0 * p.x) + F(w1 * c1[0])) + F(w2 * c2[0])) + F(w3 * q.x))
                y = F(F(F(F(w0 * p.v) + F(w1 * c1[1])) + F(w2 * c2[1])) + F(w3 * q.v))
                out.append((x, y))
    out.append((points[-1].x, points[-1].v))
    return out


def samples_of(kind, k, points):
    if kind == 1:
        return catmull_rom(points, k)
    if kind == 2:
        return bezier(points, k)
    return [(p.x, p.v) for p in points]


def evaluate(samples, x):
    x = F(x)
    x = x if x > F(0.0) else F(0.0)
    x = x if x < F(1.0) else F(1.0)
    s = len(samples)
    if s == 0:
        return F(0.0)
    if s == 1:
        return samples[0][1]
    lo = 0
    if s - 1 > 1:
        hi, mid = s - 1, (s - 1) // 2
        while True:
            if samples[mid][0] > x:
                hi = mid
            else:
                lo = mid
            mid = (lo + hi) // 2
            if mid == lo:
                break
    r, q = samples[lo], samples[lo + 1]
    if r[0] == q[0]:
        return r[1]
    f = F(F(x - r[0]) / F(q[0] - r[0]))
    return fma32(F(q[1] - r[1]), f, r[1])


EVAL_XS = [-1.0, -0.25, 0.0, 0.1, 0.25, 0.3333333, 0.5, 0.61, 0.75, 0.9, 1.0, 2.0]


def named_cases():
    P = Point
    return [
        ("linear_ramp", 0, 16, [P(0, 0), P(1, 10)]),
        ("linear_from_0.2", 0, 16, [P(0.2, 1), P(1, 3)]),
        ("linear_same_posx", 0, 16, [P(0.5, 1), P(0.5, 3)]),
        ("catmull_rom_3_points", 1, 16, [P(0, 0), P(0.5, 1), P(1, 0)]),
        ("catmull_rom_2_points", 1, 16, [P(0, 2), P(1, 5)]),
        ("bezier_line", 2, 16, [P(0, 0), P(1, 10)]),
        ("catmull_rom_all_negative", 1, 8, [P(0, -5), P(0.4, -2), P(0.7, -9), P(1, -3)]),
        ("catmull_rom_equal_points", 1, 6, [P(0, 1), P(0.5, 2), P(0.5, 2), P(1, 0)]),
        ("bezier_handles", 2, 5, [P(0, 0, 0, 0, 0.2, 3), P(0.6, 1, -0.2, -1, 0.1, 0.5), P(1, -2, -0.3, 0, 0, 0)]),
        ("catmull_rom_one_point", 1, 16, [P(0.3, 7)]),
        ("catmull_rom_no_iterations", 1, 0, [P(0, 1), P(1, 2)]),
    ]


def random_cases(seed=20240611, count=24):
    rnd = random.Random(seed)
    cases = []
    for i in range(count):
        kind = 1 if i % 2 == 0 else 2
        n = rnd.randint(2, 7)
        xs = sorted(rnd.random() for _ in range(n))
        pts = [Point(x, rnd.uniform(-50, 50), rnd.uniform(-0.2, 0), rnd.uniform(-20, 20),
                     rnd.uniform(0, 0.2), rnd.uniform(-20, 20)) for x in xs]
        cases.append(("random_%d" % i, kind, rnd.randint(1, 20), pts, [rnd.uniform(-0.1, 1.1) for _ in range(6)]))
    return cases


def write_case(out, name, kind, k, points, xs, exact):
    out.append("case %s %d %d %d" % (name, kind, k, exact))
    for p in points:
        out.append("point " + " ".join(bits(v) for v in (p.x, p.v, p.inx, p.iny, p.outx, p.outy)))
    samples = samples_of(kind, k, points)
    out.append("samples %d" % len(samples))
    for x, y in samples:
        out.append("%s %s" % (bits(x), bits(y)))
    out.append("evals %d" % len(xs))
    for x in xs:
        out.append("%s %s" % (bits(F(x)), bits(evaluate(samples, x))))
    out.append("end")


def fixture():
    out = ["# Made by tools/curve_reference.py fixture; do not edit."]
    for name, kind, k, points in named_cases():
        write_case(out, name, kind, k, points, EVAL_XS, 1)
    for name, kind, k, points, xs in random_cases():
        write_case(out, name, kind, k, points, EVAL_XS + xs, 0)
    print("\n".join(out))


def parse_points(text):
    points = []
    for item in text.split(","):
        values = [float(v) for v in item.split(":")]
        points.append(Point(*values))
    return points


def main(argv):
    if len(argv) >= 2 and argv[1] == "fixture":
        fixture()
        return 0
    if len(argv) >= 5 and argv[1] == "eval":
        kind, k, points = int(argv[2]), int(argv[3]), parse_points(argv[4])
        samples = samples_of(kind, k, points)
        print("\n".join("%.9f" % float(evaluate(samples, float(x))) for x in argv[5:]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
