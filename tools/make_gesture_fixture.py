#!/usr/bin/env python3
"""Makes tests/fixtures/gestures/two_finger_traces.txt: seeded random
two-finger touch traces with the frames in which a model of the pinch and
rotate detection raises pinch start and rotate start.

The model follows the detection rules of the gesture recogniser
(src/input/gestures.cpp) in double precision: touch histories of at most 64
samples in inches (163 pixels per inch), pinch detection from the
displacements since each touch's first sample, rotate detection by walking
both histories back over the rotate time summing the turn of the line between
the touches. A detection in a frame's pass starts a tracker whose start
event comes in the next frame. Traces whose decisions come within a small
margin of a threshold are skipped (single and double precision could part
there), so the engine must agree exactly.

Clock: the touches begin before frame 1; frame f runs at 1000000 + 16667 f
microseconds. Trace lines: "trace SEED FRAMES pinch F rotate F" (F the frame
of the start event, -1 none), then one line per frame "f ax ay bx by" (window
pixels; frame 1 the touches begin, later frames they move there).

Run: python3 tools/make_gesture_fixture.py > tests/fixtures/gestures/two_finger_traces.txt
"""
import math
import random
import sys

DPI = 163.0
FRAME = 16667
START = 1000000
SAMPLES = 64
PINCH_DISTANCE = 0.1
TOWARDS = math.cos(math.radians(45))
AWAY = math.cos(math.radians(45))
OPPOSITION = math.cos(math.radians(45))
ROTATE_TIME = 160000
ROTATE_ANGLE = math.radians(5)
MARGIN = 1e-3


class Ambiguous(Exception):
    pass


def near(value, threshold):
    if abs(value - threshold) < MARGIN:
        raise Ambiguous()


def line_angle(a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    length = math.hypot(dx, dy)
    if length <= 0:
        return None
    angle = math.acos(max(-1.0, min(1.0, dy / length)))
    return 2 * math.pi - angle if dx < 0 else angle


def wrap(a):
    while a > math.pi:
        a -= 2 * math.pi
    while a < -math.pi:
        a += 2 * math.pi
    return a


def pinch_starts(ha, hb):
    """ha, hb: lists of samples (time, ix, iy), oldest first; the first
    sample of each touch is ha_first / hb_first."""
    (a_first, a), (b_first, b) = ha, hb
    la_, lb_ = a[-1], b[-1]
    ga = (la_[1] - a_first[1], la_[2] - a_first[2])
    gb = (lb_[1] - b_first[1], lb_[2] - b_first[2])
    la, lb = math.hypot(*ga), math.hypot(*gb)
    near(la, PINCH_DISTANCE)
    near(lb, PINCH_DISTANCE)
    if not (la > PINCH_DISTANCE) and not (lb > PINCH_DISTANCE):
        return False
    d = (lb_[1] - la_[1], lb_[2] - la_[2])
    dl = math.hypot(*d)
    d = (d[0] / dl, d[1] / dl) if dl > 0 else (0.0, 0.0)
    ua = (ga[0] / la, ga[1] / la) if la > 0 else (0.0, 0.0)
    ub = (gb[0] / lb, gb[1] / lb) if lb > 0 else (0.0, 0.0)
    towards_a = ua[0] * d[0] + ua[1] * d[1]
    towards_b = -(ub[0] * d[0] + ub[1] * d[1])

    def qualifies(t):
        near(t, TOWARDS)
        near(t, -AWAY)
        return t > TOWARDS or t < -AWAY

    near(lb, 0.001)
    near(la, 0.001)
    if lb < 0.001:
        return qualifies(towards_a)
    if la < 0.001:
        return qualifies(towards_b)
    dot = ua[0] * ub[0] + ua[1] * ub[1]
    near(dot, -OPPOSITION)
    return dot < -OPPOSITION and (qualifies(towards_a) or qualifies(towards_b))


def rotation_starts(a, b, now):
    limit = now - ROTATE_TIME
    ka = kb = 0
    total = 0.0
    previous = None

    def covered():
        return max(a[-1 - ka][0], b[-1 - kb][0]) <= limit

    while True:
        sa, sb = a[-1 - ka], b[-1 - kb]
        if sa[0] < limit and sb[0] < limit:
            break
        angle = line_angle(sa[1:], sb[1:])
        if angle is not None:
            if previous is not None:
                nxt = total + wrap(angle - previous)
                if (total > 0 and nxt < 0) or (total < 0 and nxt > 0):
                    near(abs(total), ROTATE_ANGLE)
                    return abs(total) > ROTATE_ANGLE and covered()
                total = nxt
            previous = angle
        if sa[0] >= sb[0]:
            if ka + 1 >= len(a):
                break
            ka += 1
        else:
            if kb + 1 >= len(b):
                break
            kb += 1
    near(abs(total), ROTATE_ANGLE)
    return abs(total) > ROTATE_ANGLE and covered()


def model(frames):
    """frames: list of (ax, ay, bx, by) for frames 1..n. Gives the start
    event frames of the pinch and of the rotation (-1 for none)."""
    ha, hb = [], []
    first_a = first_b = None
    pinch = rotate = -1
    for f, (ax, ay, bx, by) in enumerate(frames, start=1):
        now = START + FRAME * f
        ha.append((now, ax / DPI, ay / DPI))
        hb.append((now, bx / DPI, by / DPI))
        del ha[:-SAMPLES]
        del hb[:-SAMPLES]
        if first_a is None:
            first_a, first_b = ha[0], hb[0]
        if pinch < 0 and pinch_starts((first_a, ha), (first_b, hb)):
            pinch = f + 1
        if rotate < 0 and rotation_starts(ha, hb, now):
            rotate = f + 1
    # A detection in the last frame has its event after the trace.
    return (pinch if pinch <= len(frames) else -1, rotate if rotate <= len(frames) else -1)


def make_trace(rng):
    n = rng.randint(12, 80)
    cx, cy = rng.uniform(300, 700), rng.uniform(250, 550)
    r = rng.uniform(40, 160)
    phi = rng.uniform(0, 2 * math.pi)
    kind = rng.choice(["apart", "together", "rotate", "drag", "one_still", "spiral", "wander"])
    dr = {"apart": rng.uniform(1, 8), "together": -rng.uniform(1, 5), "spiral": rng.uniform(-5, 5)}.get(kind, 0.0)
    dphi = math.radians(rng.uniform(-6, 6)) if kind in ("rotate", "spiral") else 0.0
    drift = (rng.uniform(-8, 8), rng.uniform(-8, 8)) if kind == "drag" else (0.0, 0.0)
    frames = []
    a = b = None
    for f in range(n):
        if kind == "one_still":
            a = (cx - r * math.cos(phi), cy - r * math.sin(phi))
            t = max(10.0, 2 * r - 4 * f)
            b = (a[0] + t * math.cos(phi), a[1] + t * math.sin(phi))
        elif kind == "wander":
            a = (cx + rng.uniform(-30, 30), cy + rng.uniform(-30, 30)) if a is None else (a[0] + rng.uniform(-6, 6), a[1] + rng.uniform(-6, 6))
            b = (cx + 150 + rng.uniform(-30, 30), cy) if b is None else (b[0] + rng.uniform(-6, 6), b[1] + rng.uniform(-6, 6))
        else:
            rr = max(8.0, r + dr * f)
            p = phi + dphi * f
            ox, oy = drift[0] * f, drift[1] * f
            a = (cx + ox - rr * math.cos(p), cy + oy - rr * math.sin(p))
            b = (cx + ox + rr * math.cos(p), cy + oy + rr * math.sin(p))
        frames.append(tuple(int(v) for v in (a[0], a[1], b[0], b[1])))
    return frames


def main():
    out = sys.stdout
    out.write("# Made by tools/make_gesture_fixture.py: seeded two-finger traces and the\n"
              "# frames of the model's pinch start and rotate start events (-1 none).\n")
    made = 0
    seed = 0
    while made < 60:
        seed += 1
        frames = make_trace(random.Random(seed))
        try:
            pinch, rotate = model(frames)
        except Ambiguous:
            continue
        out.write("trace %d %d pinch %d rotate %d\n" % (seed, len(frames), pinch, rotate))
        for f, (ax, ay, bx, by) in enumerate(frames, start=1):
            out.write("%d %d %d %d %d\n" % (f, ax, ay, bx, by))
        made += 1


if __name__ == "__main__":
    main()
