"""Makes tests/fixtures/vector/*.hex: vector sprite data (tools/vector_sprite_data.py)
for the vector sprite tests, one hexadecimal line per file. Every picture is
128 x 128 pixels (2560 twips). Run from the repository root with
/usr/bin/python3 (PIL makes the embedded JPEG, PNG and GIF bitmaps).

  clip        a mask (clip depth 3, left half) over green (2), a blue band (3)
              and a red top strip (4, drawn everywhere)
  nested      masks of the left and the top half, then green: the top-left quarter
  mask_last   green, then a mask as the frame's last object
  fringe      a white 64 x 64 square at (32, 32) with fringe edges and offsets
  frames      two frames: red, then blue (frame -1 is blue)
  v4, v5, v6  one red square each: the header and subshape layouts by version
  v8          a bitmap and a gradient kept in page entries 0 and 1
  fills       a linear gradient (black to white, left to right) over the top
              half and bitmap fills of each bitmap format below
  masks       collision masks: 0x85 0x02 on an 8 x 1 sprite
  radius      a box 0..30 x 0..40 px (radius 50 from the origin); radius_small 0..10 (14)"""

import io
import sys

sys.path.insert(0, "tools")
import vector_sprite_data as v  # noqa: E402
from PIL import Image  # noqa: E402

T = 20  # twips per pixel
FULL = (0, 128 * T, 0, 128 * T)  # left, right, top, bottom
RED, GREEN, BLUE, WHITE = 0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF


def rect_shape(item_id, colour, x0, y0, x1, y1, version=6):
    verts, tris = v.square(x0 * T, y0 * T, x1 * T, y1 * T)
    return v.shape_item(item_id, [v.style_group([v.solid(colour)], [], [v.subshape(version, 0, -1, verts, tris)])])


def write(name, data):
    with open("tests/fixtures/vector/%s.hex" % name, "w") as f:
        f.write(data.hex() + "\n")


def clip():
    items = [rect_shape(1, 0xFF000000, 0, 0, 64, 128), rect_shape(2, GREEN, 0, 0, 128, 128),
             rect_shape(3, BLUE, 0, 32, 128, 96), rect_shape(4, RED, 0, 0, 128, 16)]
    frame = [v.obj(0, 1, clip=3), v.obj(1, 2), v.obj(2, 3), v.obj(3, 4)]
    return v.vector_data(6, items, [frame], FULL)


def nested():
    items = [rect_shape(1, 0xFF000000, 0, 0, 64, 128), rect_shape(2, 0xFF000000, 0, 0, 128, 64),
             rect_shape(3, GREEN, 0, 0, 128, 128)]
    frame = [v.obj(0, 1, clip=10), v.obj(1, 2, clip=10), v.obj(2, 3)]
    return v.vector_data(6, items, [frame], FULL)


def mask_last():
    items = [rect_shape(1, GREEN, 0, 0, 128, 128), rect_shape(2, 0xFF000000, 0, 0, 64, 64)]
    return v.vector_data(6, items, [[v.obj(0, 1), v.obj(1, 2, clip=5)]], FULL)


def fringe():
    verts, tris = v.square(32 * T, 32 * T, 96 * T, 96 * T)
    edges = [(0, 1), (1, 2), (2, 3), (3, 0)]
    # Unit offsets pointing out of the corners (shape space; scaled to the level's pixels).
    offsets = [(-1, -1), (1, -1), (1, 1), (-1, 1)]
    sub = v.subshape(6, 0, -1, verts, tris, fill_fringe=(edges, offsets))
    items = [v.shape_item(1, [v.style_group([v.solid(WHITE)], [], [sub])])]
    return v.vector_data(6, items, [[v.obj(0, 1)]], FULL)


def frames():
    items = [rect_shape(1, RED, 0, 0, 128, 128), rect_shape(2, BLUE, 0, 0, 128, 128)]
    return v.vector_data(6, items, [[v.obj(0, 1)], [v.obj(1, 1)]], FULL)


def by_version(version):
    items = [rect_shape(1, RED, 16, 16, 48, 48, version)]
    return v.vector_data(version, items, [[v.obj(0, 1)]], FULL)


def encoded(image, fmt):
    out = io.BytesIO()
    image.save(out, fmt)
    return out.getvalue()


def fills():
    """Top half: a linear gradient black -> white across x. Bottom half: 8 columns
    of 16 px, each a bitmap fill of one format showing a 4 x 4 picture of one colour."""
    colour = (200, 40, 90)
    solid_rgba = bytes([*colour, 255]) * 16
    picture = Image.new("RGB", (4, 4), colour)
    jpeg_full = encoded(picture, "JPEG")
    # Format 0: the header's tables (start of image up to the first scan) go in
    # front of the data (the scan to the end).
    sos = jpeg_full.index(b"\xff\xda")
    tables, body = jpeg_full[:sos], jpeg_full[sos:]
    import zlib
    alpha = zlib.compress(bytes([255] * 16))
    palette_rows = bytes([1, 1, 1, 1]) * 4  # 4 px wide: no row padding
    colours = bytes([0, 0, 0, 0]) + bytes([*colour, 255])
    bitmaps = [
        (0, body, b"", b""), (1, jpeg_full, b"", b""), (2, jpeg_full, alpha, b""),
        (3, encoded(picture, "PNG"), b"", b""), (4, encoded(picture.convert("P", palette=Image.ADAPTIVE), "GIF"), b"", b""),
        (5, palette_rows, b"", colours), (6, solid_rgba, b"", b""), (9, solid_rgba, b"", b""),
    ]
    items = []
    for k, (fmt, data, a, c) in enumerate(bitmaps):
        items.append(v.bitmap_item(100 + k, fmt, 4, 4, data, a, c))
    ramp = [(0, 0xFF000000), (255, 0xFFFFFFFF)]
    # Fill transforms take shape space to the fill's: x 0..128 px and y 0..64 px
    # onto the gradient square -16384..16384.
    g = (32768.0 / (128 * T), 0, -16384, 0, 32768.0 / (64 * T), -16384)
    gverts, gtris = v.square(0, 0, 128 * T, 64 * T)
    groups = [v.style_group([v.gradient(0, ramp, g)], [], [v.subshape(6, 0, -1, gverts, gtris)])]
    for k in range(len(bitmaps)):
        bverts, btris = v.square(16 * k * T, 64 * T, (16 * k + 16) * T, 128 * T)
        # The column onto the 4 x 4 bitmap's pixels (clamped).
        m = (4.0 / (16 * T), 0, -4.0 * k, 0, 4.0 / (64 * T), -4.0)
        groups.append(v.style_group([v.bitmap_fill(100 + k, m, mode=1)], [], [v.subshape(6, 0, -1, bverts, btris)]))
    items.append(v.shape_item(1, groups))
    return v.vector_data(6, items, [[v.obj(len(bitmaps), 1)]], FULL, jpeg_tables=tables)


def masks():
    items = [rect_shape(1, RED, 0, 0, 8, 1)]
    return v.vector_data(6, items, [[v.obj(0, 1)]], (0, 8 * T, 0, 1 * T), masks=[[0x85, 0x02]], width=8, height=1)


def radius():
    items = [rect_shape(1, RED, 0, 0, 30, 40)]
    return v.vector_data(6, items, [[v.obj(0, 1)]], (0, 30 * T, 0, 40 * T))


def radius_small():
    items = [rect_shape(1, RED, 0, 0, 10, 10)]
    return v.vector_data(6, items, [[v.obj(0, 1)]], (0, 10 * T, 0, 10 * T))


def version8():
    """Bitmaps and gradients kept in the payload's page entries: bitmap 0 in
    entry 0, a gradient in entry 1."""
    verts, tris = v.square(0, 0, 64 * T, 64 * T)
    fills = [v.gradient(0, [(0, RED), (255, BLUE)], version=8, page_entry=1), v.bitmap_fill(7)]
    items = [v.bitmap_item(7, 3, 4, 4, version=8, page_entry=0),
             v.shape_item(1, [v.style_group(fills, [], [v.subshape(8, 0, -1, verts, tris),
                                                        v.subshape(8, 1, -1, verts, tris)])])]
    return v.vector_data(8, items, [[v.obj(1, 1)]], FULL)


def main():
    write("clip", clip())
    write("nested", nested())
    write("mask_last", mask_last())
    write("fringe", fringe())
    write("frames", frames())
    for version in (4, 5, 6):
        write("v%d" % version, by_version(version))
    write("fills", fills())
    write("masks", masks())
    write("radius", radius())
    write("radius_small", radius_small())
    write("v8", version8())


if __name__ == "__main__":
    main()
