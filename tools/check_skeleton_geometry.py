#!/usr/bin/env python3
"""Checks the skeleton runtime's triangulation, convex decomposition and
triangle clipping against shapely (Debian's python3-shapely).

Usage: check_skeleton_geometry.py DUMP

DUMP has one case per line, fields separated by '|', each field a tag and
numbers:
  triangulate NAME | P x y ... | T i j k ...
      the triangles (vertex numbers) must tile the polygon: n - 2 of them,
      areas adding up to the polygon's, their union the polygon, and none
      reaching outside it (no triangle covers a reflex notch).
  decompose NAME | P x y ... | C x y ... | C ...
      every part convex, the parts adding up to the polygon and covering it.
  clip NAME | K x y ... | R x1 y1 x2 y2 x3 y3 u1 v1 u2 v2 u3 v3 | V x y u v ... | T i j k ...
      the output triangles must cover exactly the triangle R intersected with
      the polygon K, and every output vertex's (u, v) must be the triangle's
      texture mapping at its position.
Prints each failure and exits 1 when there is one.
"""
import sys

import numpy as np
from shapely.geometry import Polygon
from shapely.ops import unary_union

EPS = 1e-3


def pairs(values):
    return [(values[i], values[i + 1]) for i in range(0, len(values) - 1, 2)]


def fields(line):
    name, *rest = [f.strip() for f in line.split('|')]
    out = []
    for f in rest:
        tag, *numbers = f.split()
        out.append((tag, [float(n) for n in numbers]))
    return name.split(), out


def close(a, b, scale):
    return abs(a - b) <= EPS * max(1.0, scale)


def triangles_of(points, indices):
    tris = []
    for k in range(0, len(indices) - 2, 3):
        tris.append(Polygon([points[int(indices[k + j])] for j in range(3)]))
    return tris


def check_tiling(name, poly, parts, failures):
    total = sum(p.area for p in parts)
    if not close(total, poly.area, poly.area):
        failures.append(f'{name}: parts add up to {total}, polygon is {poly.area}')
    union = unary_union([p.buffer(0) for p in parts]) if parts else Polygon()
    diff = union.symmetric_difference(poly).area
    if diff > EPS * max(1.0, poly.area):
        failures.append(f'{name}: union differs from the polygon by {diff}')
    for i, p in enumerate(parts):
        outside = p.difference(poly).area
        if outside > EPS * max(1.0, p.area):
            failures.append(f'{name}: part {i} reaches {outside} outside the polygon')


def main():
    failures = []
    cases = 0
    with open(sys.argv[1]) as dump:
        for line in dump:
            if not line.strip():
                continue
            (kind, name), parts = fields(line)
            label = f'{kind} {name}'
            cases += 1
            by_tag = {}
            for tag, numbers in parts:
                by_tag.setdefault(tag, []).append(numbers)
            if kind == 'triangulate':
                points = pairs(by_tag['P'][0])
                poly = Polygon(points)
                indices = by_tag['T'][0] if 'T' in by_tag else []
                if len(indices) != 3 * (len(points) - 2):
                    failures.append(f'{label}: {len(indices) // 3} triangles for {len(points)} vertices')
                check_tiling(label, poly, triangles_of(points, indices), failures)
            elif kind == 'decompose':
                poly = Polygon(pairs(by_tag['P'][0]))
                convex = [Polygon(pairs(c)) for c in by_tag.get('C', [])]
                for i, c in enumerate(convex):
                    if not close(c.convex_hull.area, c.area, c.area):
                        failures.append(f'{label}: part {i} is not convex')
                check_tiling(label, poly, convex, failures)
            elif kind == 'clip':
                clip = Polygon(pairs(by_tag['K'][0]))
                r = by_tag['R'][0]
                tri = Polygon(pairs(r[:6]))
                expected = tri.intersection(clip)
                v = by_tag['V'][0] if 'V' in by_tag else []
                points = [(v[i], v[i + 1]) for i in range(0, len(v), 4)]
                uvs = [(v[i + 2], v[i + 3]) for i in range(0, len(v), 4)]
                got = triangles_of(points, by_tag['T'][0] if 'T' in by_tag else [])
                check_tiling(label, expected, got, failures)
                # The texture mapping: an affine map fixed by the three corners.
                a = np.array([[r[0], r[1], 1], [r[2], r[3], 1], [r[4], r[5], 1]], dtype=float)
                m = np.linalg.solve(a, np.array([[r[6], r[7]], [r[8], r[9]], [r[10], r[11]]], dtype=float))
                for (x, y), (u, w) in zip(points, uvs):
                    eu, ew = np.array([x, y, 1.0]) @ m
                    if abs(eu - u) > 1e-3 or abs(ew - w) > 1e-3:
                        failures.append(f'{label}: uv at ({x}, {y}) is ({u}, {w}), expected ({eu}, {ew})')
            else:
                failures.append(f'unknown case {kind}')
    for f in failures:
        print(f)
    if cases == 0:
        print('no cases')
        return 1
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
