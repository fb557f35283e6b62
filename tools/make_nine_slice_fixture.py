#!/usr/bin/python3
"""Writes tests/fixtures/textures/nine_slice.png, the 64 x 32 page of the
nine-slice tests: at (0, 0) a 32 x 32 frame cut by borders of 8 into nine
cells, each with its own colour and a gradient along its length (so that
stretching, tiling and mirroring show), a dark outline around each cell; at
(32, 0) the same frame with its 4 leftmost columns transparent.

Run from the repository root (Debian's python3, which has PIL):
    /usr/bin/python3 tools/make_nine_slice_fixture.py
"""
from PIL import Image

EDGES = [0, 8, 24, 32]
# Row by row: corners red, magenta, cyan, white; edges green, blue; centre yellow.
COLOURS = [[(220, 40, 40), (40, 200, 40), (220, 40, 220)],
           [(40, 80, 230), (230, 210, 40), (40, 80, 230)],
           [(40, 210, 210), (40, 200, 40), (240, 240, 240)]]


def cell_pixel(row, column, x, y):
    left, right, top, bottom = EDGES[column], EDGES[column + 1], EDGES[row], EDGES[row + 1]
    if x in (left, right - 1) or y in (top, bottom - 1):
        return (20, 20, 20, 255)
    r, g, b = COLOURS[row][column]
    # Darker towards the cell's right (edges and centre along x) or bottom.
    t = (x - left) / (right - left - 1) if row != 1 or column == 1 else (y - top) / (bottom - top - 1)
    k = 1.0 - 0.6 * t
    return (int(r * k), int(g * k), int(b * k), 255)


def main():
    page = Image.new("RGBA", (64, 32), (0, 0, 0, 0))
    for y in range(32):
        for x in range(32):
            row = 0 if y < 8 else 1 if y < 24 else 2
            column = 0 if x < 8 else 1 if x < 24 else 2
            p = cell_pixel(row, column, x, y)
            page.putpixel((x, y), p)
            if x >= 4:
                page.putpixel((32 + x, y), p)
    page.save("tests/fixtures/textures/nine_slice.png")


main()
