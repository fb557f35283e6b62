#!/usr/bin/python3
"""Makes the program's built-in image table and writes it, zlib-compressed, as
the C++ include src/graphics/builtin_images.inc.

The table's layout (little-endian): a 32-bit image count (17), then one pair of
32-bit words per image (byte length, offset from the start of the table); the
first image starts at offset 256.
  0      a 64 x 64 opaque white image, raw
  1-14   the particle shapes, 64 x 64 raw, white with the shape in the alpha:
         pixel, disk, square, line, star, circle, ring, sphere, flare, spark,
         explosion, cloud, smoke, snow
  15     the overlay's debug font: 256 x 128 raw, white glyphs in the alpha,
         characters 32 to 136 (128 to 136 as code page 1252 has them) rendered
         from DejaVu Sans Mono as tools/make_default_font_atlas.py renders the
         default font; each character has (u, v, advance, height) in the
         metrics table written beside the images
  16     a 64 x 64 opaque white image, PNG
A raw image is "RAW ", width, height, a zero word (RGBA8), then the pixels,
rows from the top, bytes R G B A.

    /usr/bin/python3 tools/make_builtin_images.py

Needs python3-numpy, python3-pil and fonts-dejavu-core. The random shapes use
fixed seeds, so the output is the same on every run.
"""
import io
import math
import os
import struct
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "src", "graphics", "builtin_images.inc")
SIZE = 64
FIRST_IMAGE_AT = 256

# The debug font: cells of ADVANCE x HEIGHT, CELL_W x CELL_H apart.
ADVANCE, HEIGHT, CELL_W, CELL_H, COLUMNS = 7, 13, 8, 14, 32
FIRST_CHAR, LAST_CHAR = 32, 136


def raw(width, height, rgba):
    """A raw RGBA8 image of an (h, w, 4) uint8 array."""
    assert rgba.shape == (height, width, 4) and rgba.dtype == np.uint8
    return b"RAW " + struct.pack("<III", width, height, 0) + rgba.tobytes()


def white_with_alpha(alpha):
    a = np.clip(np.rint(alpha), 0, 255).astype(np.uint8)
    rgba = np.full((a.shape[0], a.shape[1], 4), 255, np.uint8)
    rgba[:, :, 3] = a
    return rgba


def grid():
    y, x = np.mgrid[0:SIZE, 0:SIZE].astype(np.float64)
    return x + 0.5, y + 0.5


def distance(cx=32.0, cy=32.0):
    x, y = grid()
    return np.hypot(x - cx, y - cy)


def smooth_step(edge0, edge1, v):
    t = np.clip((v - edge0) / (edge1 - edge0), 0.0, 1.0)
    return t * t * (3 - 2 * t)


def polygon_alpha(points, supersample=4):
    """Alpha of a filled polygon, antialiased by supersampling."""
    big = Image.new("L", (SIZE * supersample, SIZE * supersample), 0)
    ImageDraw.Draw(big).polygon([(x * supersample, y * supersample) for x, y in points], fill=255)
    return np.asarray(big.resize((SIZE, SIZE), Image.LANCZOS), np.float64)


def lines_alpha(segments, width, supersample=4):
    big = Image.new("L", (SIZE * supersample, SIZE * supersample), 0)
    draw = ImageDraw.Draw(big)
    for (x0, y0), (x1, y1) in segments:
        draw.line([(x0 * supersample, y0 * supersample), (x1 * supersample, y1 * supersample)], fill=255,
                  width=int(width * supersample))
    return np.asarray(big.resize((SIZE, SIZE), Image.LANCZOS), np.float64)


def shape_pixel():
    a = np.zeros((SIZE, SIZE))
    a[31:34, 31:34] = 40.0  # the faint halo
    a[32, 32] = 255.0
    return a


def shape_disk():
    return 255.0 * (1.0 - smooth_step(28.0, 30.0, distance(32, 32)))


def shape_square():
    a = np.zeros((SIZE, SIZE))
    a[3:61, 3:61] = 255.0
    return a


def shape_line():
    a = np.zeros((SIZE, SIZE))
    a[27:38, 4:60] = 255.0
    return a


def shape_star():
    points = []
    for k in range(10):
        r = 30.0 if k % 2 == 0 else 12.0
        angle = -math.pi / 2 + k * math.pi / 5
        points.append((32 + r * math.cos(angle), 32 + r * math.sin(angle)))
    return polygon_alpha(points)


def shape_circle():
    d = distance(32, 32)
    return 255.0 * np.clip(1.0 - np.abs(d - 27.0) / 1.5, 0.0, 1.0)


def shape_ring():
    d = distance(32, 32)
    return 255.0 * np.clip(1.0 - ((d - 22.0) / 8.0) ** 2, 0.0, 1.0)


def shape_sphere():
    return 255.0 * np.clip(1.0 - distance(32, 32) / 30.0, 0.0, 1.0)


def shape_flare():
    d = distance(32, 32)
    return np.maximum(255.0 * (1.0 - smooth_step(2.0, 4.0, d)), 200.0 * np.exp(-d / 7.0) * (d < 31))


def shape_spark():
    rng = np.random.default_rng(9)
    segments = []
    for _ in range(7):
        angle = rng.uniform(0, 2 * math.pi)
        length = rng.uniform(8, 26)
        segments.append(((32, 32), (32 + length * math.cos(angle), 32 + length * math.sin(angle))))
    rays = lines_alpha(segments, 1.5)
    return np.maximum(rays, 255.0 * (1.0 - smooth_step(1.5, 3.5, distance(32, 32))))


def blobs(seed, count, spread, radius_range, strength):
    rng = np.random.default_rng(seed)
    a = np.zeros((SIZE, SIZE))
    for _ in range(count):
        cx, cy = rng.normal(32, spread, 2)
        r = rng.uniform(*radius_range)
        a += strength * np.exp(-(distance(cx, cy) / r) ** 2)
    return a


def shape_explosion():
    a = blobs(10, 14, 7.0, (5.0, 10.0), 150.0)
    return np.clip(a, 0, 255) * (distance(32, 32) < 31)


def shape_cloud():
    a = blobs(11, 22, 9.0, (3.0, 8.0), 45.0)
    return np.clip(a, 0, 92) * (distance(32, 32) < 31)


def shape_smoke():
    return 230.0 * np.exp(-(distance(32, 32) / 15.0) ** 2)


def shape_snow():
    segments = []
    for k in range(6):
        angle = k * math.pi / 3
        ux, uy = math.cos(angle), math.sin(angle)
        segments.append(((32, 32), (32 + 28 * ux, 32 + 28 * uy)))
        for along, size in ((14.0, 7.0), (21.0, 5.0)):
            bx, by = 32 + along * ux, 32 + along * uy
            for turn in (-1, 1):
                branch = angle + turn * math.pi / 4
                segments.append(((bx, by), (bx + size * math.cos(branch), by + size * math.sin(branch))))
    return lines_alpha(segments, 2.0)


SHAPES = [shape_pixel, shape_disk, shape_square, shape_line, shape_star, shape_circle, shape_ring, shape_sphere,
          shape_flare, shape_spark, shape_explosion, shape_cloud, shape_smoke, shape_snow]


def char_text(code):
    if code == 127:  # DEL draws nothing
        return ""
    if code < 128:
        return chr(code)
    try:
        return bytes([code]).decode("cp1252")
    except UnicodeDecodeError:
        return ""


def debug_font():
    font = ImageFont.truetype(FONT, 11)
    atlas = Image.new("RGBA", (256, 128), (255, 255, 255, 0))
    metrics = []
    for i, code in enumerate(range(FIRST_CHAR, LAST_CHAR + 1)):
        u, v = (i % COLUMNS) * CELL_W, (i // COLUMNS) * CELL_H
        tile = Image.new("L", (ADVANCE, HEIGHT), 0)
        text = char_text(code)
        if text.strip():
            ImageDraw.Draw(tile).text((0, 0), text, font=font, fill=255)
        white = Image.new("RGBA", (ADVANCE, HEIGHT), (255, 255, 255, 255))
        white.putalpha(tile)
        atlas.paste(white, (u, v))
        metrics.append((u, v, ADVANCE, HEIGHT))
    return np.asarray(atlas, np.uint8).copy(), metrics


def plain_png():
    buffer = io.BytesIO()
    Image.new("RGBA", (SIZE, SIZE), (255, 255, 255, 255)).save(buffer, "PNG", optimize=True)
    return buffer.getvalue()


def table():
    images = [raw(SIZE, SIZE, np.full((SIZE, SIZE, 4), 255, np.uint8))]
    images += [raw(SIZE, SIZE, white_with_alpha(shape())) for shape in SHAPES]
    font, metrics = debug_font()
    images.append(raw(256, 128, font))
    images.append(plain_png())
    head = struct.pack("<I", len(images))
    at = FIRST_IMAGE_AT
    body = b""
    for image in images:
        head += struct.pack("<II", len(image), at)
        body += image
        at += len(image)
    assert len(head) <= FIRST_IMAGE_AT
    return head + b"\0" * (FIRST_IMAGE_AT - len(head)) + body, metrics


def main():
    data, metrics = table()
    packed = zlib.compress(data, 9)
    lines = ["// Made by tools/make_builtin_images.py: do not edit.",
             "// The built-in image table, zlib-compressed, with its size once inflated;",
             "// then the debug font's metrics (u, v, advance, height) for characters %d to %d."
             % (FIRST_CHAR, LAST_CHAR),
             "static const unsigned int kBuiltinImageTableSize = %d;" % len(data),
             "static const unsigned char kBuiltinImageTablePacked[] = {"]
    for i in range(0, len(packed), 20):
        lines.append("    " + ", ".join("0x%02X" % b for b in packed[i:i + 20]) + ",")
    lines.append("};")
    lines.append("static const unsigned char kBuiltinDebugFontMetrics[%d][4] = {" % len(metrics))
    for i in range(0, len(metrics), 6):
        lines.append("    " + " ".join("{%d, %d, %d, %d}," % m for m in metrics[i:i + 6]))
    lines.append("};")
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
