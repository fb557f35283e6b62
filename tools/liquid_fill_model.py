#!/usr/bin/python3
"""Lattice model of the liquid-particle fills and region deletions.

A group fill puts a particle on every point of a square lattice (stride 0.75
particle diameters, aligned on the group's own origin) that the shape
contains, then turns the points by the group angle and moves them to the
group position. This model recomputes, for the cases of
tests/physics/liquid_particles_test.cpp, the particle count and the centre of
each fill and the count left after region deletions, in float64, and checks
that no lattice point lies within 1e-4 m of a shape's edge (so single
precision in the engine gives the same answers). Run it with Debian's
/usr/bin/python3 (numpy) and copy its lines into the test's tables.

All inputs are pixels at 0.1 m a pixel, as the tests use them.
"""
import numpy as np

SCALE = 0.1
MARGIN = 1e-4
POLYGON_SKIN = 0.01  # the library's polygon radius widens the box the lattice covers


def lattice(lower, upper, stride):
    rows = np.arange(np.floor(lower[1] / stride), np.ceil(upper[1] / stride) + 1)
    cols = np.arange(np.floor(lower[0] / stride), np.ceil(upper[0] / stride) + 1)
    ys = rows * stride
    xs = cols * stride
    ys = ys[ys < upper[1]]
    xs = xs[xs < upper[0]]
    gx, gy = np.meshgrid(xs, ys)
    return np.stack([gx.ravel(), gy.ravel()], axis=1)


def circle_inside(points, centre, radius):
    d = np.linalg.norm(points - centre, axis=1)
    assert np.all(np.abs(d - abs(radius)) > MARGIN), "a point on the circle"
    return d <= abs(radius)


def polygon_inside(points, vertices):
    v = np.asarray(vertices, dtype=float)
    # Counter-clockwise in a y-up sense, as the library's hull orders them.
    area = 0.5 * np.sum(v[:, 0] * np.roll(v[:, 1], -1) - np.roll(v[:, 0], -1) * v[:, 1])
    if area < 0:
        v = v[::-1]
    inside = np.ones(len(points), dtype=bool)
    for i in range(len(v)):
        a, b = v[i], v[(i + 1) % len(v)]
        edge = b - a
        normal = np.array([edge[1], -edge[0]]) / np.linalg.norm(edge)
        s = (points - a) @ normal
        assert np.all(np.abs(s) > MARGIN), "a point on an edge"
        inside &= s <= 0
    return inside


def fill(shape, radius_px=10.0, x=0.0, y=0.0, angle_deg=0.0):
    stride = 0.75 * 2 * radius_px * SCALE
    kind = shape[0]
    if kind == "circle":
        r = abs(shape[1] * SCALE)
        pts = lattice((-r, -r), (r, r), stride)
        pts = pts[circle_inside(pts, np.zeros(2), r)]
    else:
        if kind == "box":
            hw = (shape[1] or 1) * SCALE
            hh = (shape[2] or 1) * SCALE
            verts = [(-hw, -hh), (hw, -hh), (hw, hh), (-hw, hh)]
        else:
            verts = [(px * SCALE, py * SCALE) for px, py in shape[1]]
        v = np.asarray(verts)
        lower = v.min(axis=0) - POLYGON_SKIN
        upper = v.max(axis=0) + POLYGON_SKIN
        pts = lattice(lower, upper, stride)
        pts = pts[polygon_inside(pts, verts)]
    a = -np.radians(angle_deg)
    rot = np.array([[np.cos(a), -np.sin(a)], [np.sin(a), np.cos(a)]])
    world = pts @ rot.T + np.array([x, y]) * SCALE
    return world


def deleted(points, region):
    kind = region[0]
    if kind == "circle":
        _, x, y, r = region
        return circle_inside(points, np.array([x, y]) * SCALE, r * SCALE)
    if kind == "box":
        _, x, y, hw, hh = region
        c = np.array([x, y]) * SCALE
        verts = [c + d for d in ((-hw * SCALE, -hh * SCALE), (hw * SCALE, -hh * SCALE),
                                 (hw * SCALE, hh * SCALE), (-hw * SCALE, hh * SCALE))]
        return polygon_inside(points, verts)
    return polygon_inside(points, [(px * SCALE, py * SCALE) for px, py in region[1]])


FILLS = [
    ("circle", ("circle", 52.0), 10.0, 200.0, 100.0, 0.0),
    ("box", ("box", 61.0, 37.0), 10.0, 200.0, 100.0, 0.0),
    ("small circle", ("circle", 52.0), 4.0, 200.0, 100.0, 0.0),
    ("rotated polygon", ("polygon", [(1, 2), (97, 13), (70, 83), (-11, 58)]), 4.0, 150.0, 80.0, 30.0),
    ("half sizes 0", ("box", 0.0, 0.0), 4.0, 50.0, 50.0, 0.0),
]

REGIONS = [
    ("circle", ("circle", 210.0, 95.0, 23.0)),
    ("box", ("box", 180.0, 110.0, 17.0, 9.0)),
    ("polygon", ("polygon", [(150.0, 70.0), (230.0, 71.0), (190.0, 125.0)])),
]


def main():
    print("// fills: name, count, centre x, centre y (pixels)")
    for name, shape, radius, x, y, angle in FILLS:
        pts = fill(shape, radius, x, y, angle)
        c = pts.mean(axis=0) / SCALE
        print('{"%s", %d, %.3ff, %.3ff},' % (name, len(pts), c[0], c[1]))
    print("// region deletions from the box of 61 x 37 at (200, 100), particle radius 4: name, left")
    base = fill(("box", 61.0, 37.0), 4.0, 200.0, 100.0, 0.0)
    print("// the box holds %d" % len(base))
    for name, region in REGIONS:
        left = len(base) - int(np.sum(deleted(base, region)))
        print('{"%s", %d},' % (name, left))


if __name__ == "__main__":
    main()
