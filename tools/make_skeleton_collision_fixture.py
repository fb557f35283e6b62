#!/usr/bin/python3
"""Makes tests/fixtures/skeleton/collision_cases.txt: bounding polygons of a
skeleton posed at the origin, with seeded random points, segments,
rectangles and ellipses and whether each hits, as shapely (and, for the
ellipse's whole-position sampling, plain Python over shapely's point test)
decides. Cases within a hair of a polygon's outline are skipped, since
there the two float computations may round either way.

Lines:
  polygon x1 y1 x2 y2 ...
  point px py hit
  segment x1 y1 x2 y2 hit        (an outline of the polygon crosses it)
  rectangle x1 y1 x2 y2 hit      (its diagonal or an edge crosses an outline)
  ellipse x1 y1 x2 y2 hit        (a whole position inside ellipse, polygon and extent)
"""
import math
import os
import random

from shapely.geometry import LineString, Point, Polygon

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "fixtures", "skeleton", "collision_cases.txt")
EPS = 0.01

POLYGONS = [
    [0, 0, 40, 0, 40, 10, 10, 10, 10, 40, 0, 40],          # an L, concave
    [-20, -5, 25, -15, 5, 30],                              # a triangle
    [-30, -28, -26, -30, 30, 28, 26, 30],                   # a thin sliver along a diagonal
]


def near(geom, ring):
    return geom.distance(ring) < EPS


def segment_case(ring, x1, y1, x2, y2):
    line = LineString([(x1, y1), (x2, y2)])
    hit = line.intersects(ring)
    # Skip grazing cases: an end or a polygon corner on the other's outline.
    if near(Point(x1, y1), ring) or near(Point(x2, y2), ring):
        return None
    if any(Point(c).distance(line) < EPS for c in ring.coords):
        return None
    if not hit and line.distance(ring) < EPS:
        return None
    return hit


def ellipse_case(polygon, box, x1, y1, x2, y2):
    min_x, min_y, max_x, max_y = box
    cx, cy, hw, hh = (x1 + x2) / 2, (y1 + y2) / 2, (x2 - x1) / 2, (y2 - y1) / 2
    i0, i1 = int(max(min_x, x1)), int(min(max_x, x2))
    j0, j1 = int(max(min_y, y1)), int(min(max_y, y2))
    left, top = int(0 - (0 - min_x) - 0.5), int(0 - (0 - min_y) - 0.5)
    w, h = max_x - min_x, max_y - min_y
    hit = False
    for i in range(i0, i1 + 1):
        for j in range(j0, j1 + 1):
            e = ((i - cx) / hw) ** 2 + ((j - cy) / hh) ** 2
            p = Point(i, j)
            if abs(e - 1) < 1e-4 or p.distance(polygon.exterior) < EPS:
                return None
            if e > 1 or not polygon.contains(p):
                continue
            u, v = i - left, j - top
            if 0 <= u < w and 0 <= v < h:
                hit = True
    return hit


def main():
    rng = random.Random(87)
    lines = []
    for flat in POLYGONS:
        pts = list(zip(flat[0::2], flat[1::2]))
        polygon = Polygon(pts)
        ring = polygon.exterior
        box = polygon.bounds
        lines.append("polygon " + " ".join(str(v) for v in flat))

        def rnd():
            return round(rng.uniform(-45, 45), 3)

        def inside_box(axis):
            return round(rng.uniform(box[axis] - 4, box[axis + 2] + 4), 3)

        count = 0
        while count < 40:
            px, py = inside_box(0), inside_box(1)
            if near(Point(px, py), ring):
                continue
            lines.append("point %s %s %d" % (px, py, polygon.contains(Point(px, py))))
            count += 1
        count = 0
        while count < 40:
            s = [rnd() for _ in range(4)]
            hit = segment_case(ring, *s)
            if hit is None:
                continue
            lines.append("segment %s %s %s %s %d" % (*s, hit))
            count += 1
        count = 0
        while count < 30:
            x1, y1 = rnd(), rnd()
            x2, y2 = x1 + round(rng.uniform(2, 40), 3), y1 + round(rng.uniform(2, 40), 3)
            parts = [(x1, y1, x2, y2), (x1, y1, x2, y1), (x2, y1, x2, y2), (x2, y2, x1, y2), (x1, y2, x1, y1)]
            results = [segment_case(ring, *p) for p in parts]
            if None in results:
                continue
            lines.append("rectangle %s %s %s %s %d" % (x1, y1, x2, y2, any(results)))
            count += 1
        count = 0
        while count < 30:
            x1, y1 = inside_box(0) - 8, inside_box(1) - 8
            x2, y2 = x1 + round(rng.uniform(2, 24), 3), y1 + round(rng.uniform(2, 24), 3)
            hit = ellipse_case(polygon, box, x1, y1, x2, y2)
            if hit is None:
                continue
            lines.append("ellipse %s %s %s %s %d" % (x1, y1, x2, y2, hit))
            count += 1
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
