#!/usr/bin/python3
"""Run from anywhere:  /usr/bin/python3 tools/make_particle_emission_fixture.py

Writes two fixtures for tests/particles/particle_emission_test.cpp.

tests/fixtures/particle_emission_records.txt: the particles a seeded emission
makes, computed by a model of the script random generator (WELL512, seeded
like the engine), of the emitter's draws (count, region shape, distribution)
and of a new particle's set-up, with float32 arithmetic where the engine
keeps floats (numpy). One block per case:

  case <seed> <shape> <distribution> <number>
  <x> <y> <speed> <direction> <orientation> <life> <colour hex> <x size> <y size> <first subimage> <seed>
  ...
  end

The emitter's region is x 10..110, y 20..70 in local space; the type is the
one TYPE below.

tests/fixtures/particle_distribution_histograms.txt: the expected share of
particles in each tenth of a region's side for the gaussian and the inverse
gaussian distributions (a unit normal cut to [-3, 3], mapped as the engine
maps it), from a million numpy draws:

  <distribution> <share of bin 0> ... <share of bin 9>
"""
import math
import os

import numpy as np

F = np.float32
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures")

# The particle type of every case: ranges, RGB colour ranges, sizes, random subimage.
TYPE = dict(speed=(1.0, 3.0), direction=(0.0, 360.0), orientation=(10.0, 20.0), life=(20, 40),
            rgb=(10, 200, 0, 0, 50, 60), size_x=(0.5, 1.5), size_y=(2.0, 1.0))
REGION = (10.0, 110.0, 20.0, 70.0)


class Well512:
    def __init__(self, seed):
        self.s = []
        x = seed
        for _ in range(16):
            x = ((x * 214013 + 2531011) & 0xFFFFFFFF) >> 16
            self.s.append(x)
        self.i = 0

    def next(self):
        s, i, M = self.s, self.i, 0xFFFFFFFF
        a = s[i]
        c = s[(i + 13) & 15]
        b = (a ^ c ^ (a << 16) ^ (c << 15)) & M
        c = s[(i + 9) & 15]
        c ^= c >> 11
        a = s[i] = (b ^ c) & M
        d = (a ^ ((a << 5) & 0xDA442D20)) & M
        i = (i + 15) & 15
        self.i = i
        a = s[i]
        s[i] = (a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28)) & M
        return s[i]

    def real(self):
        return self.next() * (1.0 / 4294967296.0)

    def int(self, n):
        v = self.next()
        return v if n == 0 else v % abs(n)


def draw_range(rng, lo, hi):
    return lo + rng.real() * (hi - lo) if hi - lo > 0 else lo


def channel(rng, lo, hi):
    f = F(draw_range(rng, float(lo), float(hi)))
    if not f > 0:
        return 0
    return 255 if f >= 255 else int(f)


def init_particle(rng, x, y):
    t = TYPE
    speed = F(draw_range(rng, float(F(t["speed"][0])), float(F(t["speed"][1]))))
    direction = F(draw_range(rng, *t["direction"]))
    orientation = F(draw_range(rng, *t["orientation"]))
    life = int(draw_range(rng, float(t["life"][0]), float(t["life"][1])))
    p = t["rgb"]
    r, g, b = channel(rng, p[0], p[1]), channel(rng, p[2], p[3]), channel(rng, p[4], p[5])
    colour = r | g << 8 | b << 16
    k = F(rng.real())
    sx = F(t["size_x"][0]) + (F(t["size_x"][1]) - F(t["size_x"][0])) * k
    sy = F(t["size_y"][0]) + (F(t["size_y"][1]) - F(t["size_y"][0])) * k
    sub = rng.int(10000)
    seed = rng.int(100000)
    return (F(x), F(y), speed, direction, orientation, life, colour, sx, sy, sub, seed)


def gaussian_raw(rng):
    while True:
        u = (rng.real() - 0.5) * 6
        if rng.real() < math.exp(-u * u / 2):
            return u


def unit_pair(rng, shape, distribution):
    while True:
        if distribution == 1:
            r = (gaussian_raw(rng) + 3) / 6
            o = (gaussian_raw(rng) + 3) / 6
        elif distribution == 2:
            u = gaussian_raw(rng)
            r = (u + 6) / 6 if u < 0 else u / 6
            u = gaussian_raw(rng)
            o = (u + 6) / 6 if u < 0 else u / 6
            if shape != 3:
                which, value = rng.real(), rng.real()
                if which < 0.5:
                    r = value
                else:
                    o = value
        else:
            r = rng.real()
            o = rng.real()
        dr, do = r - 0.5, o - 0.5
        if shape == 1 and dr * dr + do * do > 0.25:
            continue
        if shape == 2 and abs(dr) + abs(do) > 0.5:
            continue
        return r, o


def emit(seed, shape, distribution, number):
    rng = Well512(seed)
    n = F(number)
    if n < 0:
        if rng.int(int(-math.trunc(float(n)))) != 0:
            return []
        n = F(1)
    whole = F(math.trunc(float(n)))
    count = int(whole)
    fraction = F(n - whole)
    if fraction > 0 and rng.real() <= float(fraction):
        count += 1
    x0, x1, y0, y1 = (F(v) for v in REGION)
    px, py, ux, vy = float(x0), float(y0), float(F(x1 - x0)), float(F(y1 - y0))
    out = []
    for _ in range(count):
        r, o = unit_pair(rng, shape, distribution)
        v = r if shape == 3 else o
        out.append(init_particle(rng, px + ux * r + 0.0 * v, py + 0.0 * r + vy * v))
    return out


def fmt(v):
    return "%.9g" % float(v)


def records():
    lines = ["# Generated by tools/make_particle_emission_fixture.py; see the script for the format."]
    cases = [(100 + 4 * d + s, s, d, 5.0) for d in range(3) for s in range(4)]
    cases += [(7, 0, 0, 2.5), (8, 0, 0, 2.5), (9, 1, 0, -3.0), (11, 2, 1, -3.0)]
    for seed, shape, distribution, number in cases:
        lines.append("case %d %d %d %s" % (seed, shape, distribution, fmt(number)))
        for p in emit(seed, shape, distribution, number):
            x, y, speed, direction, orientation, life, colour, sx, sy, sub, pseed = p
            lines.append(" ".join([fmt(x), fmt(y), fmt(speed), fmt(direction), fmt(orientation), str(life),
                                   "%06x" % colour, fmt(sx), fmt(sy), str(sub), str(pseed)]))
        lines.append("end")
    with open(os.path.join(ROOT, "particle_emission_records.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def histograms():
    gen = np.random.default_rng(1226)
    u = gen.standard_normal(1_400_000)
    u = u[np.abs(u) < 3][:1_000_000]
    shares = {1: (u + 3) / 6, 2: np.where(u < 0, (u + 6) / 6, u / 6)}
    lines = ["# Generated by tools/make_particle_emission_fixture.py; see the script for the format."]
    for distribution, values in shares.items():
        counts, _ = np.histogram(values, bins=10, range=(0.0, 1.0))
        lines.append("%d %s" % (distribution, " ".join("%.5f" % (c / len(values)) for c in counts)))
    with open(os.path.join(ROOT, "particle_distribution_histograms.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


records()
histograms()
