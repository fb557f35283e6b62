#!/usr/bin/python3
"""Writes tests/fixtures/collision/mask_cases.txt: seeded random cases of the
sprites' precise collision tests with the answers of an independent numpy
model of them, which the engine's tests compare with.

Modelled: the pixel-centre and whole-pixel instance samplers, the point,
rectangle, ellipse and line tests, the tile tests (instance mask, rectangle,
ellipse, line) with the box-against-ellipse and box-against-line tests, the
scaled box (nine-slice remapping, integer edge) and the mask shapes of
sprite_collision_mask. Samples are computed in double precision from
float32 inputs, as the engine does.

Run from the repository root (Debian's python3, which has numpy):
    /usr/bin/python3 tools/make_collision_mask_fixture.py
"""
import math
import os

import numpy as np

OUT = "tests/fixtures/collision/mask_cases.txt"
EPSILON = 1e-5   # the maths epsilon the tests set
PI = 3.1415927
rng = np.random.default_rng(20240611)


def f32(v):
    return float(np.float32(v))


def fmt(v):
    if isinstance(v, (bool, np.bool_)):
        return "1" if v else "0"
    if isinstance(v, (int, np.integer)):
        return str(int(v))
    return "%.9g" % f32(v)


# ---- sprites -----------------------------------------------------------------------------

class Sprite:
    def __init__(self, sid, w, h, ox, oy, box, kind, masks, nine=None):
        self.id, self.w, self.h, self.ox, self.oy = sid, w, h, ox, oy
        self.box = box            # left, top, right, bottom (inclusive, frame pixels)
        self.kind = kind          # collision kind: 1 precise, else box
        self.masks = masks        # list of h x w bool arrays (empty: no mask)
        self.nine = nine          # left, top, right, bottom borders when enabled

    def frames(self):
        return max(1, len(self.masks))

    def mask(self, frame):
        if self.kind != 1 or not self.masks:
            return None
        return self.masks[frame % len(self.masks)]

    def lines(self):
        out = ["sprite %d %d %d %d %d %s %d %d" % (self.id, self.w, self.h, self.ox, self.oy,
                                                  " ".join(fmt(float(v)) for v in self.box), self.kind,
                                                  self.frames())]
        if self.nine:
            out.append("nine %d %s" % (self.id, " ".join(str(v) for v in self.nine)))
        for m in self.masks:
            out.append("mask %d %s" % (self.id, np.packbits(m, axis=1).tobytes().hex()))
        return out


def random_mask(w, h, density):
    # Blobs rather than noise, so that overlaps both hit and miss.
    m = np.zeros((h, w), dtype=bool)
    for _ in range(rng.integers(1, 4)):
        cx, cy = rng.uniform(0, w), rng.uniform(0, h)
        rx, ry = rng.uniform(1, w / 2 + 1), rng.uniform(1, h / 2 + 1)
        ys, xs = np.mgrid[0:h, 0:w]
        m |= ((xs + 0.5 - cx) / rx) ** 2 + ((ys + 0.5 - cy) / ry) ** 2 <= 1
    m &= rng.random((h, w)) < density
    return m


def make_sprites():
    sprites = []
    for sid in range(8):
        w, h = int(rng.integers(4, 25)), int(rng.integers(4, 25))
        kind = 1 if sid < 6 else int(rng.choice([0, 2]))
        frames = 1 if sid % 3 == 0 else 2
        masks = [random_mask(w, h, 0.9) for _ in range(frames)] if sid != 5 else []
        ox, oy = int(rng.integers(-2, w + 2)), int(rng.integers(-2, h + 2))
        box = [int(rng.integers(0, w // 4 + 1)), int(rng.integers(0, h // 4 + 1)),
               int(rng.integers(w * 3 // 5, w + 2)), int(rng.integers(h * 3 // 5, h + 2))]
        nine = None
        if sid in (2, 6):
            nine = [int(rng.integers(0, w // 2 + 1)), int(rng.integers(0, h // 2 + 1)),
                    int(rng.integers(0, w // 2 + 1)), int(rng.integers(0, h // 2 + 1))]
        sprites.append(Sprite(sid, w, h, ox, oy, box, kind, masks, nine))
    # The whole frame with a nine-slice (the branch that keeps it whole).
    sprites.append(Sprite(8, 32, 16, 4, 3, [0, 0, 31, 15], 1, [], [8, 4, 8, 4]))
    sprites.append(Sprite(9, 32, 16, 4, 3, [0, 0, 30, 14], 1, [], [8, 4, 8, 4]))
    return sprites


def bit(mask, column, row):
    return bool(mask[int(row), int(column)])


# ---- the samplers ------------------------------------------------------------------------

def frame_box(s):
    left, top, right, bottom = float(s.box[0]), float(s.box[1]), s.box[2] + 1.0, s.box[3] + 1.0
    if s.kind == 1:
        left, right = min(max(left, 0.0), s.w), min(max(right, 0.0), s.w)
        top, bottom = min(max(top, 0.0), s.h), min(max(bottom, 0.0), s.h)
    return left, top, right, bottom


def centre_solid(s, frame, x, y, xs, ys, angle, px, py):
    """The pixel-centre sampler at arrays of points."""
    left, top, right, bottom = frame_box(s)
    if abs(angle) > EPSILON:
        a = -angle * PI / 180.0
        c, sn = math.cos(a), math.sin(a)
        dx, dy = px - x, py - y
        u = (c * dx + sn * dy) / xs + s.ox
        v = (c * dy - sn * dx) / ys + s.oy
    else:
        u = (px - x) * (1.0 / xs) + s.ox
        v = (py - y) * (1.0 / ys) + s.oy
    inside = (u >= left) & (u < right) & (v >= top) & (v < bottom)
    mask = s.mask(frame)
    if mask is None:
        return inside
    uc = np.clip(np.trunc(np.where(inside, u, 0)).astype(np.int64), 0, s.w - 1)
    vc = np.clip(np.trunc(np.where(inside, v, 0)).astype(np.int64), 0, s.h - 1)
    return inside & mask[vc, uc]


def centres(left, top, right, bottom):
    xs = np.arange(math.floor(left) + 0.5, math.ceil(right), 1.0)
    ys = np.arange(math.floor(top) + 0.5, math.ceil(bottom), 1.0)
    xs, ys = xs[xs < math.ceil(right)], ys[ys < math.ceil(bottom)]
    return np.meshgrid(xs, ys)


def wholes(left, top, right, bottom):
    xs = np.arange(math.trunc(left), math.trunc(right) + 1, 1.0)
    ys = np.arange(math.trunc(top), math.trunc(bottom) + 1, 1.0)
    return np.meshgrid(xs, ys)


def precise(a, b):
    (sa, fa, ba, xa, ya, xsa, ysa, anga), (sb, fb, bb, xb, yb, xsb, ysb, angb) = a, b
    if 0 in (xsa, ysa, xsb, ysb):
        return False
    px, py = centres(max(ba[0], bb[0]), max(ba[1], bb[1]), min(ba[2], bb[2]), min(ba[3], bb[3]))
    if px.size == 0:
        return False
    return bool(np.any(centre_solid(sa, fa, xa, ya, xsa, ysa, anga, px, py) &
                       centre_solid(sb, fb, xb, yb, xsb, ysb, angb, px, py)))


def whole_solid(s, frame, x, y, xs, ys, angle, plain, px, py):
    if plain:
        x, y = float(np.rint(x)), float(np.rint(y))
        column, row = s.ox + px - x, s.oy + py - y
    else:
        if xs < 0:
            x -= 1
        if ys < 0:
            y -= 1
        if abs(angle) > EPSILON:
            a = -angle * PI / 180.0
            c, sn = math.cos(a), math.sin(a)
            dx, dy = px - x, py - y
            column = np.trunc((c * dx + sn * dy) / xs + s.ox)
            row = np.trunc((c * dy - sn * dx) / ys + s.oy)
        else:
            column = np.trunc((px - x) / xs + s.ox)
            row = np.trunc((py - y) / ys + s.oy)
    inside = (column >= 0) & (column < s.w) & (row >= 0) & (row < s.h)
    mask = s.mask(frame)
    if mask is None:
        return inside
    cc = np.clip(np.where(inside, column, 0).astype(np.int64), 0, s.w - 1)
    rc = np.clip(np.where(inside, row, 0).astype(np.int64), 0, s.h - 1)
    return inside & mask[rc, cc]


def precise_integer(a, b):
    (sa, fa, ba, xa, ya, xsa, ysa, anga), (sb, fb, bb, xb, yb, xsb, ysb, angb) = a, b
    if 0 in (xsa, ysa, xsb, ysb):
        return False
    unit = all(abs(v - 1) <= EPSILON for v in (xsa, ysa, xsb, ysb))
    plain = unit and abs(anga) <= EPSILON and abs(angb) <= EPSILON
    px, py = wholes(max(ba[0], bb[0]), max(ba[1], bb[1]), min(ba[2], bb[2]), min(ba[3], bb[3]))
    if px.size == 0:
        return False
    return bool(np.any(whole_solid(sa, fa, xa, ya, xsa, ysa, anga, plain, px, py) &
                       whole_solid(sb, fb, xb, yb, xsb, ysb, angb, plain, px, py)))


def floored(s, x, y, xs, ys, angle, px, py):
    a = -angle * PI / 180.0
    c, sn = math.cos(a), math.sin(a)
    dx, dy = px - (x - 0.5), py - (y - 0.5)
    return math.floor((c * dx + sn * dy) / xs + s.ox), math.floor((c * dy - sn * dx) / ys + s.oy)


def in_frame(s, column, row):
    return 0 <= column < s.w and 0 <= row < s.h


def point(s, frame, x, y, px, py, xs, ys, angle):
    if xs == 0 or ys == 0:
        return False
    if abs(angle) < 0.0001:
        column = math.floor((px - (x - 0.5)) / xs + s.ox)
        row = math.floor((py - (y - 0.5)) / ys + s.oy)
    else:
        column, row = floored(s, x, y, xs, ys, angle, px, py)
    mask = s.mask(frame)
    return in_frame(s, column, row) and (mask is None or bit(mask, column, row))


def rectangle(s, frame, box, x, y, x1, y1, x2, y2, xs, ys, angle, ellipse=False):
    mask = s.mask(frame)
    if mask is None:
        return True
    if xs == 0 or ys == 0:
        return False
    plain = xs == 1 and ys == 1 and abs(angle) < 0.0001
    cx, cy, rx, ry = (x1 + x2) / 2, (y1 + y2) / 2, (x2 - x1) / 2, (y2 - y1) / 2
    px = math.trunc(max(box[0], x1))
    while px <= math.trunc(min(box[2], x2)):
        py = math.trunc(max(box[1], y1))
        while py <= math.trunc(min(box[3], y2)):
            if ellipse:
                if ((px - cx) / rx) ** 2 + ((py - cy) / ry) ** 2 > 1:
                    py += 1
                    continue
                if plain:
                    column, row = px + s.ox - x, py + s.oy - y
                else:
                    column, row = floored(s, x, y, xs, ys, angle, px, py)
            elif plain:
                column, row = math.trunc(px - (x - 0.5) + s.ox), math.trunc(py - (y - 0.5) + s.oy)
            else:
                column, row = floored(s, x, y, xs, ys, angle, px, py)
            if in_frame(s, column, row) and bit(mask, column, row):
                return True
            py += 1
        px += 1
    return False


def line(s, frame, box, x, y, x1, y1, x2, y2, xs, ys, angle):
    mask = s.mask(frame)
    if mask is None:
        return True
    if xs == 0 or ys == 0:
        return False
    if x1 == x2 or y1 == y2:
        return rectangle(s, frame, box, x, y, x1, min(y1, y2), x2, max(y1, y2), xs, ys, angle)

    def hits(px, py):
        column, row = floored(s, x, y, xs, ys, angle, px, py)
        return in_frame(s, column, row) and bit(mask, column, row)

    if abs(x2 - x1) >= abs(y2 - y1):
        px = math.trunc(max(box[0], min(x1, x2)))
        while px <= math.trunc(min(box[2], max(x1, x2))):
            if hits(px, y1 + (px - x1) * (y2 - y1) / (x2 - x1)):
                return True
            px += 1
        return False
    (ax, ay), (bx, by) = ((x1, y1), (x2, y2)) if y1 <= y2 else ((x2, y2), (x1, y1))
    py = math.trunc(max(box[1], ay))
    while py <= math.trunc(min(box[3], by)):
        if hits(ax + (py - ay) * (bx - ax) / (by - ay), py):
            return True
        py += 1
    return False


# ---- the scaled box ----------------------------------------------------------------------

def nine_edge(c, n, big_n, a, b):
    first = min(big_n, a)
    centre = 0 if big_n < a or big_n < a + b else big_n - (a + b)
    if c <= a:
        mapped = c
    elif c >= n - b:
        mapped = c - (n - b) + first + centre
    else:
        mapped = first + centre * (c - a) / (n - a - b)
    return min(mapped, big_n)


def scaled_box(s, xscale, yscale, integer):
    e = 1.0 if integer else 0.0
    left, top, right, bottom = float(s.box[0]), float(s.box[1]), s.box[2] + 1.0, s.box[3] + 1.0
    sx, sy = abs(xscale), abs(yscale)
    if not s.nine:
        lx, ly, hx, hy = sx * (left - s.ox), sy * (top - s.oy), sx * (right - s.ox), sy * (bottom - s.oy)
    else:
        nw, nh = sx * s.w, sy * s.h
        if left == 0 and top == 0 and int(right) == int(e + s.w - 1) and int(bottom) == int(e + s.h - 1):
            lx, ly, hx, hy = 0.0, 0.0, sx * right, sy * bottom
        else:
            bl, bt, br, bb = s.nine
            lx, hx = nine_edge(left, s.w, nw, bl, br), nine_edge(right, s.w, nw, bl, br)
            ly, hy = nine_edge(top, s.h, nh, bt, bb), nine_edge(bottom, s.h, nh, bt, bb)
        lx, hx, ly, hy = lx - sx * s.ox, hx - sx * s.ox, ly - sy * s.oy, hy - sy * s.oy
    if xscale < 0:
        lx, hx = -lx, -hx
    if yscale < 0:
        ly, hy = -ly, -hy
    return [f32(min(lx, hx)), f32(min(ly, hy)), f32(max(lx, hx) - e), f32(max(ly, hy) - e)]


def write_cases(path, lines, counts):
    """Writes the fixture and prints how many cases of each kind miss and hit."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    for kind, (no, yes) in sorted(counts.items()):
        print("%-14s %4d miss %4d hit" % (kind, no, yes))


# ---- tiles and boxes ---------------------------------------------------------------------

def quad_hits(q, x, y):
    rx, ry, mx, my, mask = q["rx"], q["ry"], q["mx"], q["my"], q["mask"]
    span_x, span_y = rx[1] - rx[0], ry[3] - ry[0]
    fx, fy = (x - rx[0]) / span_x, (y - ry[0]) / span_y
    u = mx[0] + fx * (mx[1] - mx[0]) + fy * (mx[3] - mx[0])
    v = my[0] + fx * (my[1] - my[0]) + fy * (my[3] - my[0])
    if not (min(mx[:3]) <= u < max(mx[:3]) and min(my[:3]) <= v < max(my[:3])):
        return False
    if mask is None:
        return True
    column, row = math.trunc(u), math.trunc(v)
    return 0 <= column < mask.shape[1] and 0 <= row < mask.shape[0] and bit(mask, column, row)


def quad_rect(q):
    return min(q["rx"]), min(q["ry"]), max(q["rx"]), max(q["ry"])


def sample_centres(left, top, right, bottom, visit):
    y = math.floor(top) + 0.5
    while y < math.ceil(bottom):
        x = math.floor(left) + 0.5
        while x < math.ceil(right):
            if visit(x, y):
                return True
            x += 1
        y += 1
    return False


def tile_instance(q, pose):
    s, frame, box, x, y, xs, ys, angle = pose
    if xs == 0 or ys == 0:
        return False
    t = quad_rect(q)

    def visit(px, py):
        solid = centre_solid(s, frame, x, y, xs, ys, angle, np.array([px]), np.array([py]))[0]
        return bool(solid) and quad_hits(q, px, py)

    return sample_centres(max(t[0], box[0]), max(t[1], box[1]), min(t[2], box[2]), min(t[3], box[3]), visit)


def in_ellipse(x, y, l, t, r, b):
    cx, cy, rx, ry = (l + r) / 2, (t + b) / 2, (r - l) / 2, (b - t) / 2
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1


def tile_shape(q, x1, y1, x2, y2, ellipse):
    t = quad_rect(q)
    l, tp, r, b = min(x1, x2), min(y1, y2), max(x1, x2), max(y1, y2)
    return sample_centres(max(t[0], l), max(t[1], tp), min(t[2], r), min(t[3], b),
                          lambda x, y: (not ellipse or in_ellipse(x, y, l, tp, r, b)) and quad_hits(q, x, y))


def walk_line(box, x1, y1, x2, y2, visit):
    if x1 == x2 and y1 == y2:
        return visit(x1, y1)
    along_x = abs(x2 - x1) >= abs(y2 - y1)
    a1, b1, a2, b2 = (x1, y1, x2, y2) if along_x else (y1, x1, y2, x2)
    if a1 > a2:
        a1, b1, a2, b2 = a2, b2, a1, b1
    lo, hi = (box[0], box[2]) if along_x else (box[1], box[3])
    a = max(a1, lo)
    while a <= a2 and a < hi:
        b = b1 + (a - a1) * (b2 - b1) / (a2 - a1)
        if (visit(a, b) if along_x else visit(b, a)):
            return True
        a += 1
    return False


def tile_line(q, x1, y1, x2, y2):
    return walk_line(quad_rect(q), x1, y1, x2, y2, lambda x, y: quad_hits(q, x, y))


def box_ellipse(box, x1, y1, x2, y2):
    # Whole positions from trunc(floor(start) + 0.5): below 0 that is one
    # past floor(start).
    l, t, r, b = min(x1, x2), min(y1, y2), max(x1, x2), max(y1, y2)
    y = math.trunc(math.floor(max(box[1], t)) + 0.5)
    while y <= math.ceil(min(box[3], b)):
        x = math.trunc(math.floor(max(box[0], l)) + 0.5)
        while x <= math.ceil(min(box[2], r)):
            if in_ellipse(x, y, l, t, r, b):
                return True
            x += 1
        y += 1
    return False


def box_line(box, x1, y1, x2, y2):
    along_x = abs(x2 - x1) >= abs(y2 - y1)

    def visit(x, y):
        if x1 == x2 and y1 == y2:
            return box[0] <= x < box[2] and box[1] <= y < box[3]
        other, lo, hi = (y, box[1], box[3]) if along_x else (x, box[0], box[2])
        return lo <= other < hi

    return walk_line(box, x1, y1, x2, y2, visit)


# ---- mask shapes -------------------------------------------------------------------------

def mask_shape(alphas, w, h, separate, mode, rect, shape, tolerance):
    """sprite_collision_mask's box and masks for frames given as alpha arrays."""
    if mode == 2:
        box = [min(max(rect[0], 0), w - 1), min(max(rect[1], 0), h - 1),
               min(max(rect[2], 0), w - 1), min(max(rect[3], 0), h - 1)]
    elif mode == 1:
        box = [0, 0, w - 1, h - 1]
    else:
        taken = np.zeros((h, w), dtype=bool)
        for a in alphas:
            taken |= a > (tolerance & 0xFF)
        if taken.any():
            rows, cols = np.nonzero(taken)
            box = [cols.min(), rows.min(), cols.max(), rows.max()]
        else:
            box = [0, 0, 0, 0]
    box = [f32(v) for v in box]
    if shape == 1:
        return box, []
    if shape == 0:
        frames = [a > 0 for a in alphas]
        masks = frames if separate else [np.logical_or.reduce(frames)]
        return box, masks
    l, t, r, b = box
    cx, cy = (l + r) / 2, (t + b) / 2
    rx, ry = cx - l + 0.5, cy - t + 0.5
    m = np.zeros((h, w), dtype=bool)
    if rx > 0 and ry > 0:
        for i in range(max(0, int(t)), min(h - 1, int(b)) + 1):
            for j in range(max(0, int(l)), min(w - 1, int(r)) + 1):
                di, dj = (i - cy) / ry, (j - cx) / rx
                m[i, j] = di * di + dj * dj < 1 if shape == 2 else abs(di) + abs(dj) < 1
    return box, [m] * (len(alphas) if separate else 1)


# ---- cases -------------------------------------------------------------------------------

def position():
    # Mostly near the origin, some far beyond +-32768.
    if rng.random() < 0.3:
        return f32(rng.choice([-1, 1]) * rng.uniform(32768, 200000))
    return f32(rng.uniform(-40, 40))


def scale():
    v = rng.choice([1.0, 1.0, -1.0, rng.uniform(0.3, 2.5), -rng.uniform(0.3, 2.5), 0.5, 2.0])
    return f32(v)


def angle():
    return f32(rng.choice([0.0, 0.0, 90.0, rng.uniform(-180, 180), 1e-6]))


def instance_box(s, x, y, xs, ys, ang, integer):
    l, t, r, b = s.box[0], s.box[1], s.box[2] + 1.0, s.box[3] + 1.0
    us = np.array([l, r, r, l]) - s.ox
    vs = np.array([t, t, b, b]) - s.oy
    a = math.radians(ang)
    c, sn = math.cos(a), math.sin(a)
    px = x + c * xs * us + sn * ys * vs
    py = y - sn * xs * us + c * ys * vs
    box = [px.min(), py.min(), px.max(), py.max()]
    if integer:
        box = [round(box[0]), round(box[1]), round(box[2]) - 1, round(box[3]) - 1]
    return [f32(v) for v in box]


def pose(sprites, x=None, y=None, integer=False, plain=False):
    s = sprites[int(rng.integers(0, 8))]
    frame = int(rng.integers(-2, 3))
    xs, ys, ang = (f32(1), f32(1), f32(0)) if plain else (scale(), scale(), angle())
    x = position() if x is None else x
    y = position() if y is None else y
    return (s, frame, instance_box(s, x, y, xs, ys, ang, integer), x, y, xs, ys, ang)


def pose_line(p):
    s, frame, box, x, y, xs, ys, ang = p
    return "%d %d %s %s" % (s.id, frame, " ".join(fmt(v) for v in box), " ".join(fmt(v) for v in (x, y, xs, ys, ang)))


def main():
    sprites = make_sprites()
    out = ["# made by tools/make_collision_mask_fixture.py; do not edit", "epsilon %r" % EPSILON]
    for s in sprites:
        out += s.lines()
    counts = {}

    def case(kind, text, answer):
        counts.setdefault(kind, [0, 0])[int(bool(answer))] += 1
        out.append("%s %s %d" % (kind, text, int(bool(answer))))

    for integer in (False, True):
        for _ in range(300):
            a = pose(sprites, integer=integer, plain=integer and rng.random() < 0.3)
            plain = a[5] == 1 and a[6] == 1 and a[7] == 0
            dx, dy = f32(rng.uniform(-10, 10)), f32(rng.uniform(-10, 10))
            b = pose(sprites, f32(a[3] + dx), f32(a[4] + dy), integer, plain)
            answer = precise_integer(a, b) if integer else precise(a, b)
            case("pair_integer" if integer else "pair", pose_line(a) + " " + pose_line(b), answer)

    for _ in range(400):
        s, frame, box, x, y, xs, ys, ang = pose(sprites)
        x, y = f32(round(x)), f32(round(y))
        px, py = f32(round(x + rng.uniform(-12, 12))), f32(round(y + rng.uniform(-12, 12)))
        case("point", "%d %d %s" % (s.id, frame, " ".join(fmt(v) for v in (x, y, px, py, xs, ys, ang))),
             point(s, frame, x, y, px, py, xs, ys, ang))

    for kind in ("rect", "ellipse", "line"):
        for _ in range(300):
            s, frame, box, x, y, xs, ys, ang = pose(sprites)
            x, y = f32(round(x)), f32(round(y))
            box = instance_box(s, x, y, xs, ys, ang, False)
            x1, y1 = f32(round(x + rng.uniform(-30, 30))), f32(round(y + rng.uniform(-30, 30)))
            x2, y2 = f32(round(x + rng.uniform(-30, 30))), f32(round(y + rng.uniform(-30, 30)))
            if kind == "line":
                if x1 > x2:
                    x1, y1, x2, y2 = x2, y2, x1, y1
                if rng.random() < 0.1:
                    y2 = y1
                x1, x2 = max(x1, box[0]), min(x2, box[2])
            else:
                x1, x2 = min(x1, x2), max(x1, x2)
                y1, y2 = min(y1, y2), max(y1, y2)
                if x1 == x2 or y1 == y2:
                    x2, y2 = f32(x2 + 3), f32(y2 + 3)
            args = (s, frame, box, x, y, x1, y1, x2, y2, xs, ys, ang)
            answer = line(*args) if kind == "line" else rectangle(*args, ellipse=kind == "ellipse")
            case(kind, "%d %d %s" % (s.id, frame, " ".join(fmt(v) for v in box + [x, y, x1, y1, x2, y2, xs, ys, ang])),
                 answer)

    for _ in range(150):
        s = sprites[int(rng.integers(0, 10))]
        xs, ys, integer = scale(), scale(), bool(rng.random() < 0.5)
        out.append("scaled %d %s %s %d %s" % (s.id, fmt(xs), fmt(ys), integer,
                                              " ".join(fmt(v) for v in scaled_box(s, xs, ys, integer))))

    # Tiles: a cell of tw x th at a room place; its quad in the tile set's mask
    # (sprite 0's first mask) permuted by mirror, flip and rotate.
    tileset = sprites[0]
    for n in range(300):
        tw, th = int(rng.integers(2, min(tileset.w, tileset.h) + 1)), 0
        th = tw if rng.random() < 0.5 else int(rng.integers(2, tileset.h + 1))
        if n % 7 == 6:
            tw = th  # rotation needs a square tile
        far = 40000 * tw if rng.random() < 0.2 else 0  # a cell beyond +-32768
        left, top = f32(rng.integers(-3, 3) * tw + far), f32(rng.integers(-3, 3) * th - far)
        c0 = (float(rng.integers(0, tileset.w - tw + 1)), float(rng.integers(0, tileset.h - th + 1)))
        corners = [c0, (c0[0] + tw, c0[1]), (c0[0] + tw, c0[1] + th), (c0[0], c0[1] + th)]
        bits = int(rng.integers(0, 8))
        if bits & 1:
            corners = [corners[1], corners[0], corners[3], corners[2]]
        if bits & 2:
            corners = [corners[3], corners[2], corners[1], corners[0]]
        if bits & 4 and tw == th:
            corners = [corners[3], corners[0], corners[1], corners[2]]
        q = {"rx": [left, left + tw, left + tw, left], "ry": [top, top, top + th, top + th],
             "mx": [c[0] for c in corners], "my": [c[1] for c in corners],
             "mask": tileset.masks[0] if rng.random() < 0.9 else None}
        quad = "%s %s %s %s %d" % (" ".join(fmt(v) for v in q["rx"]), " ".join(fmt(v) for v in q["ry"]),
                                   " ".join(fmt(v) for v in q["mx"]), " ".join(fmt(v) for v in q["my"]),
                                   0 if q["mask"] is not None else -1)
        kind = ("tile_rect", "tile_ellipse", "tile_line", "tile_instance")[n % 4]
        cx, cy = left + tw / 2, top + th / 2
        x1, y1 = f32(cx + rng.uniform(-20, 20)), f32(cy + rng.uniform(-20, 20))
        x2, y2 = f32(cx + rng.uniform(-20, 20)), f32(cy + rng.uniform(-20, 20))
        if kind == "tile_instance":
            p = pose(sprites, f32(cx + rng.uniform(-6, 6)), f32(cy + rng.uniform(-6, 6)))
            case(kind, quad + " " + pose_line(p), tile_instance(q, p))
        elif kind == "tile_line":
            if rng.random() < 0.1:
                x2, y2 = x1, y1
            case(kind, quad + " " + " ".join(fmt(v) for v in (x1, y1, x2, y2)), tile_line(q, x1, y1, x2, y2))
        else:
            case(kind, quad + " " + " ".join(fmt(v) for v in (x1, y1, x2, y2)),
                 tile_shape(q, x1, y1, x2, y2, kind == "tile_ellipse"))

    for n in range(300):
        l, t = f32(rng.uniform(-50, 50)), f32(rng.uniform(-50, 50))
        box = [l, t, f32(l + rng.uniform(1, 30)), f32(t + rng.uniform(1, 30))]
        x1, y1 = f32(l + rng.uniform(-40, 60)), f32(t + rng.uniform(-40, 60))
        x2, y2 = f32(l + rng.uniform(-40, 60)), f32(t + rng.uniform(-40, 60))
        if n % 2:
            if rng.random() < 0.1:
                x2, y2 = x1, y1
            case("box_line", " ".join(fmt(v) for v in box + [x1, y1, x2, y2]), box_line(box, x1, y1, x2, y2))
        else:
            case("box_ellipse", " ".join(fmt(v) for v in box + [x1, y1, x2, y2]), box_ellipse(box, x1, y1, x2, y2))
    # A box starting in the unit in which an ellipse ends, along x and along
    # y: below 0 the sampling starts one past the box's floor and misses the
    # ellipse; a box starting before the ellipse's end overlaps it.
    for end, start in ((-3.9, -3.2), (-0.6, -0.1), (-7.5, -7.0), (-3.9, -4.5), (2.1, 2.8), (-0.2, 0.3)):
        for along_x in (True, False):
            e = [end - 10, -5, end, 5] if along_x else [-5, end - 10, 5, end]
            box = [start, -4, start + 8, 4] if along_x else [-4, start, 4, start + 8]
            e, box = [f32(v) for v in e], [f32(v) for v in box]
            case("box_ellipse", " ".join(fmt(v) for v in box + e), box_ellipse(box, *e))

    for n in range(60):
        w, h = int(rng.integers(1, 20)), int(rng.integers(1, 20))
        frames = int(rng.integers(1, 4))
        alphas = []
        for _ in range(frames):
            a = np.zeros((h, w), dtype=np.uint8)
            if rng.random() < 0.9:
                ys, xs = np.mgrid[0:h, 0:w]
                blob = ((xs - rng.uniform(0, w)) / rng.uniform(1, w)) ** 2 + \
                       ((ys - rng.uniform(0, h)) / rng.uniform(1, h)) ** 2 <= 1
                a[blob] = rng.integers(1, 256, size=int(blob.sum()))
            alphas.append(a)
        separate = bool(rng.random() < 0.5)
        mode = int(rng.integers(0, 3))
        rect = [f32(rng.uniform(-5, w + 5)) for _ in range(2)] + [f32(rng.uniform(-5, w + 5)) for _ in range(2)]
        rect = [rect[0], f32(rng.uniform(-5, h + 5)), rect[2], f32(rng.uniform(-5, h + 5))]
        shape = int(rng.integers(0, 4))
        tolerance = int(rng.choice([0, 0, 255, rng.integers(0, 256), 256 + 40]))
        box, masks = mask_shape(alphas, w, h, separate, mode, rect, shape, tolerance)
        out.append("shape %d %d %d %s %d %d %s %d %d | %s | %s" % (
            w, h, frames, " ".join(a.tobytes().hex() for a in alphas), separate, mode,
            " ".join(fmt(v) for v in rect), shape, tolerance, " ".join(fmt(v) for v in box),
            " ".join(np.packbits(m, axis=1).tobytes().hex() for m in masks) or "-"))

    write_cases(OUT, out, counts)


if __name__ == "__main__":
    main()
