#!/usr/bin/env python3
"""Writes tests/fixtures/skeleton/curve_cases.txt: for every curve timeline
kind, frames and Bezier segments with the sampled curve table and the values
a float32 numpy model of the timeline curves gives at chosen times;
tests/skeleton/spine_timeline_test.cpp builds the same timelines, compares
the curve tables and the values, and applies each kind to a skeleton.

The model: a Bezier is sampled at nine points by forward differencing; each
product with a double constant (0.03, 0.006, 0.3, 0.16666667 and, for the
deform kind, 0.06, 0.33333333, 0.018) is taken in double and stored as
float32, everything else is float32. Values are read by linear
interpolation: between the frame points, or the frame point, the nine
samples and the next frame point. The deform kind keeps one curve from
(time1, 0) to (time2, 1) per segment and reads a percent.

Blocks, one record a line, numbers as text:
    case TYPE STRIDE FRAMES BEZIERS
    frame F TIME V1 .. V(STRIDE-1)
    bezier B F VALUE TIME1 VALUE1 CX1 CY1 CX2 CY2 TIME2 VALUE2
    stepped F
    curves N C0 .. C(N-1)          the expected curve table
    value TIME K EXPECTED          offset K at TIME (deform: K 0, the percent)
    end
Run from the repository root with Debian's /usr/bin/python3 (numpy); the
output is committed."""
import random

import numpy as np

OUT = "tests/fixtures/skeleton/curve_cases.txt"
f = np.float32
d = np.float64

# type, stride, value range (colour kinds stay in 0..1 so clamping is moot)
KINDS = [
    (4, 2, 360), (13, 3, 100), (9, 2, 100), (10, 2, 100), (11, 3, 3), (5, 2, 3), (6, 2, 3),
    (12, 3, 45), (7, 2, 45), (8, 2, 45),
    (19, 5, 1), (20, 4, 1), (1, 2, 1), (18, 8, 1),
    (15, 6, 1), (21, 7, 1), (2, 2, 50), (3, 2, 50), (16, 4, 1),
    (14, 1, 0),
]


def sample(time1, value1, cx1, cy1, cx2, cy2, time2, value2, deform):
    time1, value1, cx1, cy1, cx2, cy2, time2, value2 = [f(v) for v in (time1, value1, cx1, cy1, cx2, cy2, time2, value2)]
    tmpx = f(d(time1 - cx1 * f(2) + cx2) * 0.03)
    dddx = f(d((cx1 - cx2) * f(3) - time1 + time2) * 0.006)
    dx = f(d(cx1 - time1) * 0.3 + d(tmpx) + d(dddx) * 0.16666667)
    if deform:
        tmpy = f(d(cy2) * 0.03 - d(cy1) * 0.06)
        dddy = f((d(cy1 - cy2) + 0.33333333) * 0.018)
        dy = f(d(cy1) * 0.3 + d(tmpy) + d(dddy) * 0.16666667)
        y = dy
    else:
        tmpy = f(d(value1 - cy1 * f(2) + cy2) * 0.03)
        dddy = f(d((cy1 - cy2) * f(3) - value1 + value2) * 0.006)
        dy = f(d(cy1 - value1) * 0.3 + d(tmpy) + d(dddy) * 0.16666667)
        y = value1 + dy
    ddx = tmpx * f(2) + dddx
    ddy = tmpy * f(2) + dddy
    x = time1 + dx
    out = []
    for _ in range(9):
        out += [x, y]
        dx += ddx
        dy += ddy
        ddx += dddx
        ddy += dddy
        x += dx
        y += dy
    return out


def lerp(t, x0, y0, x1, y1):
    return f(y0 + (t - x0) / (x1 - x0) * (y1 - y0))


def search(frames, stride, count, t):
    for i in range(1, count):
        if frames[i * stride] > t:
            return i - 1
    return count - 1


def value(frames, curves, stride, count, t, k):
    fr = search(frames, stride, count, t)
    fi = fr * stride
    if fr == count - 1:
        return frames[fi + k]
    ctype = curves[fr]
    if ctype == 1:
        return frames[fi + k]
    if ctype >= 2:
        i = int(ctype) - 2 + 18 * (k - 1)
        if curves[i] > t:
            return lerp(t, frames[fi], frames[fi + k], curves[i], curves[i + 1])
        for j in range(i + 2, i + 17, 2):
            if curves[j] >= t:
                return lerp(t, curves[j - 2], curves[j - 1], curves[j], curves[j + 1])
        return lerp(t, curves[i + 16], curves[i + 17], frames[fi + stride], frames[fi + stride + k])
    return lerp(t, frames[fi], frames[fi + k], frames[fi + stride], frames[fi + stride + k])


def percent(frames, curves, count, t):
    fr = search(frames, 1, count, t)
    ctype = curves[fr]
    if ctype == 1:
        return f(0)
    if ctype >= 2:
        i = int(ctype) - 2
        t0 = frames[fr]
        if curves[i] > t:
            return f(curves[i + 1] * (t - t0) / (curves[i] - t0))
        for j in range(i + 2, i + 17, 2):
            if curves[j] >= t:
                x0, y0 = curves[j - 2], curves[j - 1]
                return f(y0 + (t - x0) / (curves[j] - x0) * (curves[j + 1] - y0))
        x0, y0 = curves[i + 16], curves[i + 17]
        return f(y0 + (t - x0) * (f(1) - y0) / (frames[fr + 1] - x0))
    return f((t - frames[fr]) / (frames[fr + 1] - frames[fr]))


def text(v):
    return "%.9g" % float(v)


def make_case(rng, kind_type, stride, span, lines):
    count = rng.randint(3, 5)
    times = sorted(round(rng.uniform(0, 3), 3) for _ in range(count))
    for i in range(1, count):  # distinct, increasing
        if times[i] <= times[i - 1]:
            times[i] = round(times[i - 1] + 0.125, 3)
    values_per = max(stride - 1, 1)
    deform = kind_type == 14
    frames = [f(0)] * (count * stride)
    rows = []
    for i in range(count):
        frames[i * stride] = f(times[i])
        vals = [f(round(rng.uniform(-span if span > 1 else 0, span), 4)) for _ in range(stride - 1)]
        for k, v in enumerate(vals):
            frames[i * stride + 1 + k] = v
        rows.append("frame %d %s %s" % (i, text(times[i]), " ".join(text(v) for v in vals)))
    # Segment kinds: linear, stepped or Bezier, chosen per segment.
    kinds = [rng.choice(["linear", "stepped", "bezier", "bezier"]) for _ in range(count - 1)]
    kinds[0] = "bezier"
    bezier_count = sum(1 for k in kinds if k == "bezier") * (1 if deform else values_per)
    curves = [f(0)] * (count + bezier_count * 18)
    curves[count - 1] = f(1)
    b = 0
    for fr, kind in enumerate(kinds):
        if kind == "stepped":
            curves[fr] = f(1)
            rows.append("stepped %d" % fr)
        elif kind == "bezier":
            t1, t2 = frames[fr * stride], frames[(fr + 1) * stride]
            for k in range(1 if deform else values_per):
                v1 = f(0) if deform else frames[fr * stride + 1 + k]
                v2 = f(1) if deform else frames[(fr + 1) * stride + 1 + k]
                cx1 = f(round(float(t1 + (t2 - t1) * f(rng.uniform(0.05, 0.6))), 4))
                cx2 = f(round(float(t1 + (t2 - t1) * f(rng.uniform(0.4, 0.95))), 4))
                cy1 = f(round(float(v1 + (v2 - v1) * f(rng.uniform(-0.5, 1.5))), 4))
                cy2 = f(round(float(v1 + (v2 - v1) * f(rng.uniform(-0.5, 1.5))), 4))
                i = count + 18 * b
                if k == 0:
                    curves[fr] = f(i + 2)
                curves[i:i + 18] = sample(t1, v1, cx1, cy1, cx2, cy2, t2, v2, deform)
                rows.append("bezier %d %d %d %s" % (b, fr, k, " ".join(
                    text(v) for v in (t1, v1, cx1, cy1, cx2, cy2, t2, v2))))
                b += 1
    lines.append("case %d %d %d %d" % (kind_type, stride, count, bezier_count))
    lines += rows
    lines.append("curves %d %s" % (len(curves), " ".join(text(c) for c in curves)))
    sample_times = list(times) + [times[-1] + 1]
    for i in range(count - 1):
        for fraction in (0.01, 0.05, 0.3, 0.5, 0.77, 0.97):
            sample_times.append(times[i] + (times[i + 1] - times[i]) * fraction)
    for t in sample_times:
        t = f(t)
        if deform:
            if t < frames[(count - 1)]:
                lines.append("value %s 0 %s" % (text(t), text(percent(frames, curves, count, t))))
            continue
        for k in range(1, stride):
            lines.append("value %s %d %s" % (text(t), k, text(value(frames, curves, stride, count, t, k))))
    lines.append("end")


def main():
    rng = random.Random(1405)
    lines = []
    for kind_type, stride, span in KINDS:
        for _ in range(2):
            make_case(rng, kind_type, stride, span, lines)
    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
