#!/usr/bin/python3
"""An independent numpy model of value-track evaluation: the plain rule (a
sample point at each keyframe and a hold point at its end; colours ramp over
the last frame), the curve rule (the curve's samples, from curve_reference.py,
stretched over the keyframe), step and linear reading in float32, colour
packing, the audio-effect reading (defaults before the first keyframe,
bypass never interpolated, integer parameters floored), the sprite-frames
frame and the image-speed integral.

    value_track_model.py > tests/fixtures/sequence/value_track_model.txt

Fixture lines, one case after another:
    case NAME TRACK_TYPE INTERPOLATION SEQUENCE_LENGTH PARAMETER_ID
    curve TYPE ITERATIONS x:v[:inx:iny:outx:outy],...   a one-channel curve
        entered in the curve table; keyframes name curves by their order
    key TIME LENGTH STRETCH CH=VALUE[@CURVE] ...   VALUE is a float, a colour
        as 0xAABBGGRR, or an image index; CURVE 99 names no curve
    value CH T EXPECTED        channel value ("none": no value)
    colour T EXPECTED          packed 0xAABBGGRR
    points CH COUNT            sample points built for the channel
    point CH INDEX TIME VALUE  one sample point
    frame T EXPECTED           sprite-frames frame
    integral CH A B EXPECTED   after evaluating CH at B
    imagetime KEY_TIME KEY_LENGTH T EXPECTED   the case track as the
        "image_speed" child of a graphic track with one keyframe
    missing COUNT              "Could not find anim curve." lines
    end
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import curve_reference as curves  # noqa: E402

F = np.float32
REAL, COLOUR, FRAMES, EFFECT = 3, 4, 13, 19

# Parameter tables (name, default, integer) of the ids the cases use.
PARAMS = {
    34: [(0.0, 1), (1.0, 0)],                                        # bus
    35: [(0.0, 1), (1.0, 0), (20.0, 1), (8.0, 1), (0.8, 0)],         # bitcrusher
    37: [(0.0, 1), (0.2, 0), (0.5, 0), (0.35, 0)],                   # delay
}


class Key:
    def __init__(self, time, length, stretch, data):
        self.time, self.length, self.stretch = F(time), F(length), stretch
        self.data = data  # channel -> (value, curve or None)


class Case:
    def __init__(self, name, kind, interp=1, length=60, param=0):
        self.name, self.kind, self.interp, self.length, self.param = name, kind, interp, F(length), param
        self.curves, self.keys, self.checks = [], [], []
        self.missing = 0

    def curve(self, kind, iterations, points):
        self.curves.append((kind, iterations, points))
        return self

    def key(self, time, length, stretch=False, **channels):
        data = {}
        for name, v in channels.items():
            value, curve = v if isinstance(v, tuple) else (v, None)
            data[int(name[1:])] = (value, curve)
        self.keys.append(Key(time, length, stretch, data))
        return self

    # ---- the cache -----------------------------------------------------------

    def colour_value(self, colour, c):
        if c > 3:
            return F(0)
        shift = (24, 0, 8, 16)[c]
        return F((int(colour) >> shift) & 0xFF) / F(255)

    def build(self, c):
        colour = self.kind == COLOUR
        end = self.length + F(1)
        points, missing = [], 0
        for i, k in enumerate(self.keys):
            nxt = self.keys[i + 1] if i + 1 < len(self.keys) else None
            d = k.data.get(c)
            if d is None:
                if not k.data:
                    continue
                d = k.data[min(k.data)]
                if not colour and d[1] is None:
                    continue
            value, curve = d
            if curve is None:
                v = self.colour_value(value, c) if colour else F(value)
                points.append((k.time, v))
                if k.stretch and nxt is None:
                    if end - k.time > 1:
                        points.append((k.time + (end - k.time), v))
                elif k.stretch:
                    if nxt.time > k.time + 1:
                        points.append((nxt.time - F(1) if colour else nxt.time, v))
                elif k.length > 1:
                    points.append((k.time + k.length - F(1) if colour else k.time + k.length, v))
                continue
            span = F(math.trunc(float(k.length)))
            if k.stretch and nxt is None:
                if not end > 0:
                    continue
                span = F(math.trunc(float(end - k.time)))
            elif k.stretch and nxt.time > k.time:
                span = F(math.trunc(float(nxt.time - k.time)))
            if curve >= len(self.curves):
                missing += 1
                continue
            kind, iterations, cpoints = self.curves[curve]
            scale = F(1) / F(255) if colour else F(1)
            for x, y in curves.samples_of(kind, iterations, [curves.Point(*p) for p in cpoints]):
                points.append((k.time + F(x) * span, F(y) * scale))
        return points, missing

    # ---- reading --------------------------------------------------------------

    @staticmethod
    def find(points, t):
        lo, hi = 0, len(points)
        mid = hi // 2
        while mid != lo:
            if points[mid][0] > t:
                hi = mid
            else:
                lo = mid
            mid = (lo + hi) // 2
        return lo

    def read(self, c, t):
        points, _ = self.build(c)
        t = F(t)
        if not points:
            return None
        if self.kind == EFFECT and self.param in PARAMS and c < len(PARAMS[self.param]):
            return self.read_effect(points, c, t)
        if t < points[0][0]:
            return points[0][1]
        if t > points[-1][0]:
            return points[-1][1]
        lo = self.find(points, t)
        if self.interp == 0 or lo == len(points) - 1:
            return points[lo][1]
        (pt, pv), (qt, qv) = points[lo], points[lo + 1]
        f = (t - pt) / (qt - pt) if qt - pt > 0 else F(0)
        return qv * f + (F(1) - f) * pv

    def read_effect(self, points, c, t):
        default, integer = PARAMS[self.param][c]
        default = F(default)
        if t > points[-1][0]:
            return points[-1][1]
        lo = self.find(points, t)
        before = t < points[0][0]
        if self.interp == 0 or lo == len(points) - 1:
            return default if before else points[lo][1]
        a = (F(0), default) if before else points[lo]
        b = points[0] if before else points[lo + 1]
        if c == 0:
            return a[1]
        if not b[0] - a[0] > 0:
            return None
        f = (t - a[0]) / (b[0] - a[0])
        v = b[1] * f + (F(1) - f) * a[1]
        return F(math.floor(v)) if integer else v

    def packed(self, t):
        chans = [self.read(c, t) for c in range(4)]
        if any(v is None for v in chans):
            return None

        def pack(v):
            s = F(v) * F(255)
            return 0 if not s > 0 else 255 if s >= 255 else int(s)
        a, r, g, b = (pack(v) for v in chans)
        return (a << 24) | (b << 16) | (g << 8) | r

    def contains(self, i, t):
        k = self.keys[i]
        nxt = self.keys[i + 1] if i + 1 < len(self.keys) else None
        end = (nxt.time if nxt else F(np.inf)) if k.stretch else k.time + k.length
        return k.time <= t < end

    def find_key(self, t):
        """The keyframe search by halving: the first containing keyframe it
        meets, so an overlapped keyframe may be missed."""
        n = len(self.keys)
        if n == 0:
            return -1
        lo, hi, mid = 0, n, n // 2
        if n > 1:
            while True:
                if self.contains(mid, t):
                    return mid
                if self.keys[mid].time > t:
                    hi = mid
                else:
                    lo = mid
                mid = (lo + hi) // 2
                if mid == lo:
                    break
        return lo if self.contains(lo, t) else -1

    def frame(self, t):
        t = F(t)
        i = self.find_key(t)
        if i < 0:
            return F(-1)
        k = self.keys[i]
        nxt = self.keys[i + 1] if i + 1 < len(self.keys) else None
        a = F(k.data[0][0])
        if nxt is None:
            span = k.length if k.length != 0 else F(1)
            return a + (t - k.time) / span
        return a + (t - k.time) / (nxt.time - k.time) * (F(nxt.data[0][0]) - a)

    def integral(self, c, a, b):
        points, _ = self.build(c)
        a, b = float(a), float(b)
        total = 0.0
        if b - a > 0:
            p = [(float(x), float(v)) for x, v in points]
            if min(p[0][0], b) - a > 0:
                total += (min(p[0][0], b) - a) * p[0][1]
            k = 1
            while k < len(p) and p[k - 1][0] < b:
                (ft, fv), (tt, tv) = p[k - 1], p[k]
                if tt > a and min(tt, b) - ft > 0:
                    lo, hi = max(a, ft), min(tt, b)
                    if self.interp == 1:
                        slope = (tv - fv) / (tt - ft)
                        total += 0.5 * ((fv + slope * (lo - ft)) + (fv + slope * (hi - ft))) * (hi - lo)
                    else:
                        total += fv * (hi - lo)
                k += 1
            lt, lv = p[k - 1]
            if b - max(a, lt) > 0:
                total += (b - max(a, lt)) * lv
        return max(total, 0.0)

    # ---- checks ---------------------------------------------------------------

    def value(self, c, *ts):
        for t in ts:
            self.checks.append(("value", c, t, self.read(c, t)))
        return self

    def colour(self, *ts):
        for t in ts:
            self.checks.append(("colour", t, self.packed(t)))
        return self

    def points(self, c):
        pts, _ = self.build(c)
        self.checks.append(("points", c, len(pts)))
        for i, (x, v) in enumerate(pts):
            self.checks.append(("point", c, i, x, v))
        return self

    def frames(self, *ts):
        for t in ts:
            self.checks.append(("frame", t, self.frame(t)))
        return self

    def integrate(self, c, a, b):
        self.checks.append(("integral", c, a, b, self.integral(c, a, b)))
        return self

    def image_time(self, key_time, key_length, t):
        self.checks.append(("imagetime", key_time, key_length, t, self.integral(0, key_time, t)))
        return self

    def count_missing(self):
        self.missing = sum(self.build(c)[1] for c in range(1))
        return self


def cases():
    linear = Case("linear", REAL).key(0, 1, c0=1).key(10, 1, c0=5).value(0, 5, -2, 20, 0, 10)
    step = Case("step", REAL, interp=0).key(0, 1, c0=1).key(10, 1, c0=5).value(0, 5, 9.99)
    hold = Case("hold", REAL).key(0, 10, c0=2).key(10, 1, c0=4).value(0, 0, 5, 9.99, 10)
    ramp = Case("colour_ramp", COLOUR).key(0, 10, c0=0xFF0000FF).key(10, 1, c0=0xFFFF0000).colour(5, 9.25, 9.5, 10)
    stretched = Case("stretched_last", REAL).key(5, 1, True, c0=7).points(0).value(0, 30, 70)
    packing = (Case("packing", COLOUR, length=60)
               .curve(0, 16, [(0, 1.5 * 255), (1, 1.5 * 255)])
               .curve(0, 16, [(0, -0.2 * 255), (1, -0.2 * 255)])
               .key(0, 10, c0=(0, 0), c1=(0, 1)).colour(5))
    four = Case("channel_three", REAL).key(0, 1, c0=1, c1=2, c2=3, c3=4).value(3, 0).value(5, 0)
    for c in range(4):
        four.points(c)
    missing = (Case("missing_curve", REAL).curve(0, 16, [(0, 0), (1, 10)])
               .key(10, 20, c0=(0, 0)).key(40, 1, c0=(3, 99)).value(0, 20, 25, 30).count_missing())
    catmull = (Case("catmull_rom", REAL).curve(1, 8, [(0, 0), (0.3, 4), (0.7, -2), (1, 1)])
               .key(0, 16, c0=(0, 0)).key(16, 1, c0=9).value(0, 0, 1.3, 4, 7.7, 12, 15.9))
    bezier = (Case("bezier_stretched", REAL, length=30)
              .curve(2, 4, [(0, 0, 0, 0, 0.25, 2), (1, 1, -0.25, -2, 0, 0)])
              .key(2, 3, True, c0=(0, 0)).key(12, 1, True, c0=(0, 0)).value(0, 2, 4.5, 7, 11, 20, 31))
    colour_curve = (Case("colour_curve", COLOUR).curve(0, 16, [(0, 0), (1, 255)])
                    .key(0, 8, c0=(0, 0)).colour(0, 2, 4.5, 7.9))
    effect = (Case("effect_delay", EFFECT, param=37).key(10, 1, c0=1, c1=1.0).key(20, 1, c0=0, c1=0.5)
              .value(0, 5, 12, 15, 25).value(1, 0, 5, 10, 15, 25))
    effect_step = Case("effect_step", EFFECT, interp=0, param=37).key(10, 1, c1=1.0).value(1, 5, 10)
    crusher = (Case("effect_integer", EFFECT, param=35).key(10, 1, c2=40).key(20, 1, c2=40)
               .value(2, 3, 3.3, 5, 10))
    bus = Case("effect_bus", EFFECT, param=34).key(8, 1, c1=0.2).key(16, 1, c1=0.6).value(1, 2, 4, 12)
    lone_bus = Case("effect_bus_lone", EFFECT, param=34).key(8, 1, c1=0.2).value(1, 2, 9)
    rotation = Case("effect_as_real", EFFECT, param=8).key(0, 1, c0=1).key(10, 1, c0=5).value(0, -2, 5)
    frames = Case("frames", FRAMES).key(0, 4, c0=2).frames(2, 3.5, 4)
    frames2 = Case("frames_between", FRAMES).key(0, 4, c0=2).key(3, 0, c0=6).frames(1.5, 2.5, 3)
    lone = Case("frames_lone", FRAMES).key(3, 0, c0=1).frames(3)
    speed = Case("image_speed", REAL).key(0, 1, True, c0=2).value(0, 15).image_time(10, 20, 15)
    flat = Case("integral_flat", REAL).key(0, 10, c0=1).value(0, 25).integrate(0, 20, 25).integrate(0, -5, 3)
    slope = (Case("integral_linear", REAL).key(0, 1, c0=0).key(10, 1, c0=10).value(0, 15)
             .integrate(0, 0, 10).integrate(0, 5, 15).integrate(0, 7, 7))
    negative = Case("integral_negative", REAL, interp=0).key(0, 1, c0=-3).value(0, 4).integrate(0, 0, 4)
    return [linear, step, hold, ramp, stretched, packing, four, missing, catmull, bezier, colour_curve, effect,
            effect_step, crusher, bus, lone_bus, rotation, frames, frames2, lone, speed, flat, slope, negative]


def num(v):
    return "none" if v is None else repr(float(v))


def write(out):
    out.write("# Made by tools/value_track_model.py; do not edit.\n")
    for case in cases():
        out.write("case %s %d %d %s %d\n" % (case.name, case.kind, case.interp, num(case.length), case.param))
        for kind, iterations, points in case.curves:
            text = ",".join(":".join(repr(float(v)) for v in p) for p in points)
            out.write("curve %d %d %s\n" % (kind, iterations, text))
        for k in case.keys:
            fields = []
            for c, (value, curve) in sorted(k.data.items()):
                v = "0x%08X" % value if case.kind == COLOUR and curve is None else num(value)
                fields.append("%d=%s%s" % (c, v, "" if curve is None else "@%d" % curve))
            out.write("key %s %s %d %s\n" % (num(k.time), num(k.length), int(k.stretch), " ".join(fields)))
        for check in case.checks:
            kind = check[0]
            if kind == "colour":
                out.write("colour %s %s\n" % (num(check[1]), "none" if check[2] is None else "0x%08X" % check[2]))
            elif kind == "points":
                out.write("points %d %d\n" % (check[1], check[2]))
            elif kind == "point":
                out.write("point %d %d %s %s\n" % (check[1], check[2], num(check[3]), num(check[4])))
            elif kind == "value":
                out.write("value %d %s %s\n" % (check[1], num(check[2]), num(check[3])))
            else:
                out.write(kind + " " + " ".join(num(v) if isinstance(v, float) or v is None or isinstance(v, np.floating)
                                                 else str(v) for v in check[1:]) + "\n")
        if case.missing:
            out.write("missing %d\n" % case.missing)
        out.write("end\n")


if __name__ == "__main__":
    write(sys.stdout)
