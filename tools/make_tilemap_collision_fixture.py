#!/usr/bin/python3
"""Writes tests/fixtures/collision/tilemap_cases.txt: seeded random tile maps
with mirrored, flipped and rotated tiles over precise tile-set masks, and
point, rectangle, ellipse and line tests against them with the answers of a
model of the tile-map collision tests, which
tests/layers/tilemap_collision_model_test.cpp compares the engine with.

Modelled here: the cell a point falls in (limited to the map, a point outside
testing the nearest edge cell), the mapping of a point onto the tile-set
image through the tile's quad, the cell ranges of the shapes (float32, as the
engine computes them), the solid test (index after the global and the map's
masks, through the tile set's frame table), the quad of a tile word (image
rectangle of its frame, corners permuted by mirror, flip and rotate) and the
per-column clipping of precise lines. The pixel samplers of one tile quad
are the ones of tools/make_collision_mask_fixture.py.

Run from the repository root (Debian's python3, which has numpy):
    /usr/bin/python3 tools/make_tilemap_collision_fixture.py
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_collision_mask_fixture import (box_ellipse, box_line, f32, fmt, quad_hits,  # noqa: E402
                                         tile_line, tile_shape, write_cases)

OUT = "tests/fixtures/collision/tilemap_cases.txt"
LAYER_X, LAYER_Y = 8, 4        # the offset of the test room's layer
INDEX_MASK, MIRROR, FLIP, ROTATE = 0x7FFFF, 1 << 28, 1 << 29, 1 << 30
DEFAULT_MASK = 0x7FFFFFFF
F = np.float32
rng = np.random.default_rng(20241203)


class Tileset:
    def __init__(self, name, tw, th, columns, rows):
        self.name, self.tw, self.th, self.columns, self.rows = name, tw, th, columns, rows
        self.count = columns * rows
        # The frame table: tile i shows image frame table[i]; some non-zero
        # indices show frame 0, which is never solid.
        self.table = [0] + [int(v) for v in rng.integers(0, self.count, self.count - 1)]
        w, h = columns * tw, rows * th
        m = np.zeros((h, w), dtype=bool)
        ys, xs = np.mgrid[0:h, 0:w]
        for _ in range(self.count):
            cx, cy = rng.uniform(0, w), rng.uniform(0, h)
            rx, ry = rng.uniform(1, tw), rng.uniform(1, th)
            m |= ((xs + 0.5 - cx) / rx) ** 2 + ((ys + 0.5 - cy) / ry) ** 2 <= 1
        m &= rng.random((h, w)) < 0.9
        self.mask = m

    def line(self):
        return "tileset %s %d %d %d %d %s %s" % (self.name, self.tw, self.th, self.columns, self.rows,
                                                 ",".join(str(v) for v in self.table),
                                                 np.packbits(self.mask, axis=1).tobytes().hex())


class Map:
    def __init__(self, ts, w, h, x, y, global_mask, map_mask, words):
        self.ts, self.w, self.h, self.x, self.y = ts, w, h, x, y
        self.global_mask, self.map_mask, self.words = global_mask, map_mask, words
        self.ox, self.oy = f32(F(x) + F(LAYER_X)), f32(F(y) + F(LAYER_Y))
        self.tw, self.th = float(ts.tw), float(ts.th)

    def line(self):
        return "map %s %d %d %s %s %d %d %s" % (self.ts.name, self.w, self.h, fmt(self.x), fmt(self.y),
                                               self.global_mask, self.map_mask,
                                               ",".join("%x" % v for v in self.words))

    def word(self, c, r):
        return self.words[r * self.w + c] & self.global_mask & self.map_mask

    def solid_frame(self, c, r):
        index = self.word(c, r) & INDEX_MASK
        return 0 if index == 0 else self.ts.table[index]

    def cell_box(self, c, r):
        left, top = f32(F(self.ox) + F(c) * F(self.tw)), f32(F(self.oy) + F(r) * F(self.th))
        return [left, top, f32(F(left) + F(self.tw)), f32(F(top) + F(self.th))]

    def quad(self, c, r, frame):
        tw, th, ts = self.tw, self.th, self.ts
        cl, ct = (frame % ts.columns) * tw, (frame // ts.columns) * th
        corners = [(cl, ct), (cl + tw, ct), (cl + tw, ct + th), (cl, ct + th)]
        word = self.word(c, r)
        if word & MIRROR:
            corners = [corners[1], corners[0], corners[3], corners[2]]
        if word & FLIP:
            corners = [corners[3], corners[2], corners[1], corners[0]]
        if word & ROTATE:
            corners = [corners[3], corners[0], corners[1], corners[2]]
        left, top, right, bottom = self.cell_box(c, r)
        return {"rx": [left, right, right, left], "ry": [top, top, bottom, bottom],
                "mx": [p[0] for p in corners], "my": [p[1] for p in corners], "mask": ts.mask}

    def first(self, lo, origin, size):
        # trunc(max(0, (lo - origin) / size)) in float32
        return int(max(F(0), (F(lo) - F(origin)) / F(size)))

    def last(self, hi, origin, size, count):
        return min((F(hi) - F(origin)) / F(size), F(count - 1))


def point(m, x, y):
    def cell(at, last):
        limited = min(at, F(last))
        return 0 if limited <= 0 else int(limited)

    c = cell((F(x) - F(m.ox)) / F(m.tw), m.w - 1)
    r = cell((F(y) - F(m.oy)) / F(m.th), m.h - 1)
    frame = m.solid_frame(c, r)
    if frame == 0:
        return False
    q = m.quad(c, r, frame)
    left, top = m.cell_box(c, r)[:2]
    fx = (F(x) + F(0.5) - F(left)) / F(m.tw)
    fy = (F(y) + F(0.5) - F(top)) / F(m.th)
    mx, my = [F(v) for v in q["mx"]], [F(v) for v in q["my"]]
    px = mx[0] + fx * (mx[1] - mx[0]) + fy * (mx[3] - mx[0])
    py = my[0] + fx * (my[1] - my[0]) + fy * (my[3] - my[0])
    mask = m.ts.mask
    if px < 0 or py < 0 or int(px) >= mask.shape[1] or int(py) >= mask.shape[0]:
        return False
    return bool(mask[int(py), int(px)])


def overlaps(box, x1, y1, x2, y2):
    return box[0] <= x2 and box[2] > x1 and box[1] <= y2 and box[3] > y1


def cells(m, min_x, min_y, max_x, max_y):
    c, c1 = m.first(min_x, m.ox, m.tw), m.last(max_x, m.ox, m.tw, m.w)
    while F(c) <= c1:
        r, r1 = m.first(min_y, m.oy, m.th), m.last(max_y, m.oy, m.th, m.h)
        while F(r) <= r1:
            yield c, r
            r += 1
        c += 1


def shape(m, kind, prec, x1, y1, x2, y2):
    if kind == "line" and x2 < x1:
        x1, y1, x2, y2 = x2, y2, x1, y1
    if kind == "line" and prec:
        return precise_line(m, x1, y1, x2, y2)
    lo_x, hi_x, lo_y, hi_y = min(x1, x2), max(x1, x2), min(y1, y2), max(y1, y2)
    for c, r in cells(m, lo_x, lo_y, hi_x, hi_y):
        frame = m.solid_frame(c, r)
        if frame == 0:
            continue
        box = m.cell_box(c, r)
        if not prec:
            if kind == "rect":
                return True
            if kind == "ellipse" and box_ellipse(box, x1, y1, x2, y2):
                return True
            if kind == "line" and box_line(box, x1, y1, x2, y2):
                return True
            continue
        # A precise tile set: columns left of the shape hold no hit.
        if box[2] <= lo_x or not overlaps(box, lo_x, lo_y, hi_x, hi_y):
            continue
        if tile_shape(m.quad(c, r, frame), x1, y1, x2, y2, kind == "ellipse"):
            return True
    return False


def precise_line(m, x1, y1, x2, y2):
    # The line, ends ordered by x, clipped to each column's x range before
    # the column's rows are found and walked.
    def y_at(x):
        return f32(F(y1) + (F(x) - F(x1)) * (F(y2) - F(y1)) / (F(x2) - F(x1)))

    c, limit = m.first(x1, m.ox, m.tw), m.last(x2, m.ox, m.tw, m.w)
    while F(c) <= limit:
        left, right = m.cell_box(c, 0)[0], m.cell_box(c, 0)[2]
        if right > x1:
            cx1, cy1, cx2, cy2 = x1, y1, x2, y2
            if x2 != x1:
                if cx1 < left:
                    cx1, cy1 = left, y_at(left)
                if cx2 > right:
                    cx2, cy2 = right, y_at(right)
            lo_y, hi_y = min(cy1, cy2), max(cy1, cy2)
            r, rows = m.first(lo_y, m.oy, m.th), m.last(hi_y, m.oy, m.th, m.h)
            while F(r) <= rows:
                frame = m.solid_frame(c, r)
                if frame and overlaps(m.cell_box(c, r), cx1, lo_y, cx2, hi_y) and \
                        tile_line(m.quad(c, r, frame), cx1, cy1, cx2, cy2):
                    return True
                r += 1
        c += 1
    return False


def random_word(ts, square):
    index = 0 if rng.random() < 0.2 else int(rng.integers(1, ts.count))
    bits = int(rng.integers(0, 8 if square else 4)) << 28
    if rng.random() < 0.1:
        bits |= 1 << 31          # bit 31 stays out of the quad
    if rng.random() < 0.1:
        index |= 1 << 20         # above the index: masked away
    return index | bits


def main():
    sets = [Tileset("sq", 8, 8, 4, 3), Tileset("wide", 10, 6, 3, 4)]
    out = ["# made by tools/make_tilemap_collision_fixture.py; do not edit"]
    out += [ts.line() for ts in sets]
    counts = {}

    def case(kind, text, answer):
        counts.setdefault(kind, [0, 0])[int(answer)] += 1
        out.append("%s %s %d" % (kind, text, int(answer)))

    for n in range(24):
        ts = sets[n % 2]
        w, h = int(rng.integers(1, 9)), int(rng.integers(1, 7))
        x = f32(int(rng.integers(-20, 20)) + (0.5 if rng.random() < 0.25 else 0))
        y = f32(int(rng.integers(-20, 20)) + (0.25 if rng.random() < 0.25 else 0))
        global_mask = DEFAULT_MASK if rng.random() < 0.7 else DEFAULT_MASK & ~int(rng.choice([1, 2, MIRROR, ROTATE]))
        map_mask = DEFAULT_MASK if rng.random() < 0.6 else DEFAULT_MASK & ~int(rng.choice([1, 4, FLIP, MIRROR]))
        words = [random_word(ts, ts.tw == ts.th) for _ in range(w * h)]
        m = Map(ts, w, h, x, y, global_mask, map_mask, words)
        out.append(m.line())
        span_x, span_y = w * ts.tw, h * ts.th

        def place():
            return (f32(m.ox + rng.uniform(-ts.tw, span_x + ts.tw)),
                    f32(m.oy + rng.uniform(-ts.th, span_y + ts.th)))

        for _ in range(40):
            px, py = place()
            if rng.random() < 0.3:
                px, py = f32(math.floor(px)), f32(math.floor(py))
            case("point", "%s %s" % (fmt(px), fmt(py)), point(m, px, py))
        for k in range(60):
            kind = ("rect", "ellipse", "line")[k % 3]
            prec = bool(rng.random() < 0.8)
            x1, y1 = place()
            x2 = f32(x1 + rng.uniform(-2.5, 2.5) * ts.tw)
            y2 = f32(y1 + rng.uniform(-2.5, 2.5) * ts.th)
            if kind == "line" and rng.random() < 0.1:
                x2 = x1
            if kind != "line" and (x1 == x2 or y1 == y2):
                x2, y2 = f32(x2 + 3), f32(y2 + 3)
            case(kind, "%d %s" % (prec, " ".join(fmt(v) for v in (x1, y1, x2, y2))),
                 shape(m, kind, prec, x1, y1, x2, y2))

    write_cases(OUT, out, counts)


if __name__ == "__main__":
    main()
