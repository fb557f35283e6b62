#!/usr/bin/python3
"""Reference values for the graphics matrix tests, computed with numpy.

Matrices are 4x4 for row vectors (a point is multiplied on the left, the
translation lies in the last row), stored row by row. Each output line is
    name count value...
Run once from the repository root (Debian's python3, which has numpy):
    /usr/bin/python3 tools/make_matrix_reference.py > tests/fixtures/graphics/matrix_reference.txt
"""
import math

import numpy as np


def normalise(v):
    n = np.linalg.norm(v)
    return v if n == 0 else v / n


def look_at(eye, at, up):
    eye, at, up = (np.array(v, dtype=np.float64) for v in (eye, at, up))
    z = normalise(at - eye)
    x = normalise(np.cross(up, z))
    y = normalise(np.cross(z, x))
    m = np.identity(4)
    m[0:3, 0] = x
    m[0:3, 1] = y
    m[0:3, 2] = z
    m[3, 0:3] = [-x.dot(eye), -y.dot(eye), -z.dot(eye)]
    return m


def rotation_z(degrees):
    r = math.radians(degrees)
    c, s = math.cos(r), math.sin(r)
    m = np.identity(4)
    m[0, 0:2] = [c, -s]
    m[1, 0:2] = [s, c]
    return m


def perspective_fov(fov, aspect, near, far):
    ys = 1 / math.tan(fov / 2)
    m = np.zeros((4, 4))
    m[0, 0] = ys / aspect
    m[1, 1] = ys
    m[2, 2] = far / (far - near)
    m[2, 3] = 1
    m[3, 2] = -near * far / (far - near)
    return m


def perspective(w, h, near, far):
    m = np.zeros((4, 4))
    m[0, 0] = 2 * near / w
    m[1, 1] = 2 * near / h
    m[2, 2] = far / (far - near)
    m[2, 3] = 1
    m[3, 2] = -near * far / (far - near)
    return m


def ortho(w, h, near, far):
    m = np.identity(4)
    m[0, 0] = 2 / w
    m[1, 1] = 2 / h
    m[2, 2] = 1 / (far - near)
    m[3, 2] = near / (near - far)
    return m


def view_2d(x, y, w, h, angle, sign):
    r = math.radians(-angle)
    cx, cy = x + w / 2, y + h / 2
    view = look_at((cx, cy, -16000), (cx, cy, 0), (math.sin(r), math.cos(r), 0))
    return view, ortho(w, -h * sign, 1, 32000)


def clip_of(point, matrix):
    v = np.array([point[0], point[1], 0.0, 1.0]) @ matrix
    return v[:3] / v[3]


def frustum_planes(view, projection):
    p = view @ projection
    c = [p[:, k] for k in range(4)]
    planes = [c[3] + c[0], c[3] - c[0], c[3] - c[1], c[3] + c[1], c[2], c[3] - c[2]]
    out = []
    for plane in planes:
        out.extend(plane / np.linalg.norm(plane[:3]))
    return out


def rotation(axis, degrees):
    """Row-vector rotation about one axis, counter-clockwise for positive degrees."""
    r = math.radians(degrees)
    c, s = math.cos(r), math.sin(r)
    i, j = {"x": (1, 2), "y": (2, 0), "z": (0, 1)}[axis]
    m = np.identity(4)
    m[i, i], m[i, j], m[j, i], m[j, j] = c, s, -s, c
    return m


def script_build(x, y, z, xr, yr, zr, xs, ys, zs):
    """The script-side matrix_build: the rotations by the negated angles about
    y, then x, then z, then the scale, then the translation."""
    m = rotation("y", -yr) @ rotation("x", -xr) @ rotation("z", -zr) @ np.diag([xs, ys, zs, 1.0])
    m[3, 0:3] = [x, y, z]
    return m


def emit(name, values):
    flat = np.asarray(values, dtype=np.float64).flatten()
    print(name, len(flat), " ".join(repr(float(v)) for v in flat))


def main():
    emit("lookat_2d", look_at((320, 240, -16000), (320, 240, 0), (0, 1, 0)))
    emit("lookat_free", look_at((1, 2, 3), (4, -5, 6), (0, 0, 1)))
    emit("rotz_90", rotation_z(90))
    emit("rotz_33_5", rotation_z(33.5))
    emit("perspective_fov", perspective_fov(1.0472, 1.5, 1, 1000))
    emit("perspective_size", perspective(640, 480, 2, 500))
    emit("ortho", ortho(640, -480, 1, 32000))
    m = np.array([[2, 0, 1, 0], [1, 3, 0, 0], [0, 1, 4, 0], [5, -2, 3, 1]], dtype=np.float64)
    emit("invert_input", m)
    emit("invert", np.linalg.inv(m))
    for sign, label in ((1, "screen"), (-1, "surface")):
        view, projection = view_2d(0, 0, 640, 480, 0, sign)
        vp = view @ projection
        emit("view2d_" + label + "_origin", clip_of((0, 0), vp))
        emit("view2d_" + label + "_corner", clip_of((640, 480), vp))
    view, projection = view_2d(10, 20, 300, 200, 30, 1)
    emit("view2d_rotated_view", view)
    emit("view2d_rotated_projection", projection)
    emit("frustum_rotated_2d", frustum_planes(view, projection))
    # The script built-ins (matrix_build, the builders, multiply, transform).
    built = script_build(10, -20, 5, 30, 45, 60, 2, 0.5, 1.5)
    emit("script_build", built)
    emit("script_build_z90", script_build(0, 0, 0, 0, 0, 90, 1, 1, 1))
    emit("script_ortho", ortho(640, 480, 1, 1000))
    emit("script_perspective", perspective(640, 480, 2, 500))
    emit("script_perspective_fov", perspective_fov(60 * 0.017453292, 1.5, 1, 1000))
    emit("script_multiply", built @ look_at((1, 2, 3), (4, -5, 6), (0, 0, 1)))
    emit("script_transform", (np.array([3.0, 4.0, 5.0, 1.0]) @ built)[0:3])
    emit("script_transform_w", np.array([3.0, 4.0, 5.0, 0.5]) @ built)
    emit("frustum_perspective",
         frustum_planes(look_at((1, 2, 3), (4, -5, 6), (0, 0, 1)), perspective_fov(1.0472, 1.5, 1, 1000)))


if __name__ == "__main__":
    main()
