#!/usr/bin/python3
"""An independent numpy model of sequence track evaluation's matrix work, in
row vectors (a point times the matrix; A x B applies A first): the root
matrix of a sequence element, a track's local matrix, a child placed on its
parent's pivot, the parameter combination of a child with its parent, and the
instance evaluator's decomposition of a world matrix into angle and scale.

Writes tests/fixtures/sequence/eval_model.txt: one case a line, its name,
then its numbers (matrices row-major, sixteen values).
"""
import math
import os

import numpy as np


def T(x, y):
    m = np.identity(4, dtype=np.float64)
    m[3, 0], m[3, 1] = x, y
    return m


def S(x, y):
    return np.diag([x, y, 1.0, 1.0])


def Rz(degrees):
    # Positive angles turn anticlockwise on a y-down screen.
    r = math.radians(degrees)
    c, s = math.cos(r), math.sin(r)
    m = np.identity(4)
    m[0, 0], m[0, 1], m[1, 0], m[1, 1] = c, -s, s, c
    return m


def local(pos, rot, scale, origin):
    m = np.identity(4)
    if origin != (0, 0):
        m = m @ T(-origin[0], -origin[1])
    return m @ S(*scale) @ Rz(rot) @ T(*pos)


def decompose(m, node_rotation):
    angle = -math.degrees(math.atan2(m[0, 1], m[0, 0]))
    sx = math.hypot(m[0, 0], m[0, 1])
    sy = math.hypot(m[1, 0], m[1, 1])
    if m[0, 0] * m[1, 1] - m[1, 0] * m[0, 1] < 0:
        if abs(angle - node_rotation) <= 1e-4:
            sy = -sy
        else:
            angle -= 180
            sx = -sx
    return angle, sx, sy


def row(name, values):
    return name + " " + " ".join("%.6f" % v for v in np.ravel(values)) + "\n"


def main():
    out = []
    # Root: sequence origin (8, 4), element scale (2, 3), angle 30, at
    # (100, 50) on a layer offset by (10, 5).
    out.append(row("root", T(-8, -4) @ S(2, 3) @ Rz(30) @ T(110, 55)))
    # Local: position (5, 6), rotation 45, scale (2, 1), origin (16, 16).
    out.append(row("local", local((5, 6), 45, (2, 1), (16, 16))))
    # A child at (3, 4) under a parent whose origin is (16, 16).
    out.append(row("pivot", local((3, 4), 0, (1, 1), (0, 0)) @ T(16, 16)))
    # Colour multiply: parent (1, .5, .5, 1) with a child track (.5, 1, 1, 1).
    out.append(row("colour", np.array([1, .5, .5, 1]) * np.array([.5, 1, 1, 1])))
    # Decompositions: a mirror read against node rotations 0 and -180, and a
    # scaled, turned matrix.
    mirror = S(-1, 1)
    out.append(row("mirror0", decompose(mirror, 0)))
    out.append(row("mirror180", decompose(mirror, -180)))
    out.append(row("turned", decompose(local((0, 0), 30, (2, 3), (0, 0)), 30)))
    path = os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "sequence", "eval_model.txt")
    with open(path, "w") as f:
        f.writelines(out)


if __name__ == "__main__":
    main()
