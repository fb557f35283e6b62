#!/usr/bin/python3
"""Makes the texture-page fixtures under tests/fixtures/textures.

Run with Debian's Python (python3-pil, python3-numpy):
    /usr/bin/python3 tools/make_texture_fixtures.py

page.png   a 64 x 64 RGBA page: four coloured quadrants with a white cross and
           a dark frame, so that crops, flips and rotations show.
page.qoi   a 32 x 32 page in the engine's QOI layout: a diagonal gradient.
mip_reference.txt
           the mip chain of three images, made with numpy by the rules of the
           texture upload: each level halves a side (1 stays 1); from a level
           with both sides above 1 a texel is the 2 x 2 average (sum >> 2),
           otherwise the average of two neighbours along the long side
           (sum >> 1). Lines: "case NAME W H", then "level W H HEX" per level
           from level 1. The inputs are page.png and the pattern of
           Pattern() (the test computes the same pattern).
"""
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qoi_layout  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "textures")


def page_png():
    a = np.zeros((64, 64, 4), np.uint8)
    a[:32, :32] = (230, 40, 40, 255)
    a[:32, 32:] = (40, 200, 60, 255)
    a[32:, :32] = (50, 70, 230, 255)
    a[32:, 32:] = (240, 220, 40, 255)
    a[30:34, :] = (255, 255, 255, 255)
    a[:, 30:34] = (255, 255, 255, 255)
    a[:2, :] = a[-2:, :] = (20, 20, 20, 255)
    a[:, :2] = a[:, -2:] = (20, 20, 20, 255)
    a[4:10, 4:10] = (255, 0, 255, 255)  # a mark in the top-left corner
    return a


def page_qoi():
    y, x = np.mgrid[0:32, 0:32]
    a = np.zeros((32, 32, 4), np.uint8)
    a[..., 0] = x * 8
    a[..., 1] = y * 8
    a[..., 2] = 255 - (x + y) * 4
    a[..., 3] = 255
    return a


def pattern(w, h):
    y, x = np.mgrid[0:h, 0:w]
    a = np.zeros((h, w, 4), np.uint8)
    for c in range(4):
        a[..., c] = (x * 37 + y * 91 + c * 53 + x * y * 7) & 255
    return a


def next_size(d):
    return 1 if d == 1 else d // 2


def mip_chain(img):
    levels = []
    cur = img.astype(np.uint32)
    h, w = cur.shape[:2]
    while w > 1 or h > 1:
        nw, nh = next_size(w), next_size(h)
        if w != 1 and h != 1:
            c = cur[: nh * 2, : nw * 2]
            nxt = (c[0::2, 0::2] + c[0::2, 1::2] + c[1::2, 0::2] + c[1::2, 1::2]) >> 2
        else:
            flat = cur.reshape(-1, 4)
            n = max(nw, nh)
            nxt = ((flat[0 : 2 * n : 2] + flat[1 : 2 * n : 2]) >> 1).reshape(nh, nw, 4)
        levels.append(nxt.astype(np.uint8))
        cur, w, h = nxt, nw, nh
    return levels


def main():
    os.makedirs(OUT, exist_ok=True)
    png = page_png()
    Image.fromarray(png, "RGBA").save(os.path.join(OUT, "page.png"))
    qoi = page_qoi()
    with open(os.path.join(OUT, "page.qoi"), "wb") as f:
        f.write(qoi_layout.encode(qoi.tobytes(), 32, 32))
    with open(os.path.join(OUT, "page_corrupt.png"), "wb") as f:
        data = open(os.path.join(OUT, "page.png"), "rb").read()
        f.write(data[:60] + bytes(len(data) - 60))
    lines = []
    for name, img in (("pattern_5x3", pattern(5, 3)), ("pattern_1x8", pattern(1, 8)), ("page_png", png)):
        h, w = img.shape[:2]
        lines.append("case %s %d %d" % (name, w, h))
        for lv in mip_chain(img):
            lines.append("level %d %d %s" % (lv.shape[1], lv.shape[0], lv.tobytes().hex()))
    with open(os.path.join(OUT, "mip_reference.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
