#!/usr/bin/python3
"""Makes the image-decoder fixtures under tests/fixtures/images.

Run with Debian's Python, which has PIL (python3-pil):
    /usr/bin/python3 tools/make_image_fixtures.py

PNG and GIF files are written by the small encoders below (so that every
colour type, bit depth, interlacing, colour-map layout and frame offset can be
chosen); JPEG files by PIL. The expected RGBA of every PNG, JPEG and GIF is
PIL's own decode (Image.open(f).convert("RGBA")), so PIL is the reference
decoder. Files of the engine's QOI layout ("fioq") and its bzip2 wrapper
("2zoq") are written by the encoder in tools/qoi_layout.py; their expected
RGBA is the image they encode. GIF bleeding and the 2 x 2 texture-scale
reduction are computed by small reference functions here from PIL's decode.

manifest.txt has one line a case: KIND FILE EXPECTED WIDTH HEIGHT, where KIND
says how the test decodes FILE (png, png_scale2, png_scale4, jpeg, gif,
gif_bleed, qoi) and EXPECTED holds WIDTH x HEIGHT x 4 bytes of RGBA.
"""
import io
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qoi_layout  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "images")

W, H = 13, 11  # odd sizes: partial Adam7 passes, partial bytes at low bit depths


# ---- PNG writer ----

def png_chunk(tag, body):
    return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows, bpp):
    """Filters each packed row with type (row number mod 5): all five filters occur."""
    out = bytearray()
    prev = bytes(len(rows[0])) if rows else b""
    for y, row in enumerate(rows):
        kind = y % 5
        out.append(kind)
        for i, v in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
            out.append((v - pred) & 0xFF)
        prev = row
    return bytes(out)


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out = bytearray()
    per = 8 // depth
    for i in range(0, len(samples), per):
        byte = 0
        group = samples[i:i + per]
        for j, s in enumerate(group):
            byte |= s << (8 - depth * (j + 1))
        out.append(byte)
    return bytes(out)


CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def write_png(pixels, width, height, colour, depth, palette=None, trns=None, interlace=False):
    """pixels[y][x] is a tuple of samples (one for grey/palette)."""
    channels = CHANNELS[colour]
    bpp = max(1, channels * depth // 8)
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    raw = bytearray()
    for x0, y0, dx, dy in passes:
        rows = []
        for y in range(y0, height, dy):
            samples = [s for x in range(x0, width, dx) for s in pixels[y][x]]
            if samples:
                rows.append(pack_row(samples, depth))
        raw += filter_rows(rows, bpp)
    data = b"\x89PNG\r\n\x1a\n"
    data += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 1 if interlace else 0))
    if palette:
        data += png_chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns is not None:
        data += png_chunk(b"tRNS", bytes(trns))
    # Two IDAT chunks: the decoder must read across chunk boundaries.
    packed = zlib.compress(bytes(raw), 9)
    half = len(packed) // 2
    data += png_chunk(b"IDAT", packed[:half]) + png_chunk(b"IDAT", packed[half:])
    data += png_chunk(b"IEND", b"")
    return data


def pattern_rgba(x, y):
    return ((x * 37 + y * 11) & 255, (x * 5 + y * 29 + 60) & 255, (x * y * 7 + 13) & 255, (x * 19 + y * 23) & 255)


def grid(fn, width=W, height=H):
    return [[fn(x, y) for x in range(width)] for y in range(height)]


def png_cases():
    palette16 = [((i * 53) & 255, (i * 97 + 20) & 255, (255 - i * 15) & 255) for i in range(16)]
    return {
        "png_palette.png": write_png(grid(lambda x, y: ((x + 2 * y) % 16,)), W, H, 3, 8, palette16),
        "png_palette_trns.png": write_png(grid(lambda x, y: ((x * 3 + y) % 16,)), W, H, 3, 4, palette16,
                                          trns=[0, 128, 255, 7, 64]),
        "png_grey.png": write_png(grid(lambda x, y: ((x * 19 + y * 7) & 255,)), W, H, 0, 8),
        "png_grey2.png": write_png(grid(lambda x, y: ((x + y) % 4,)), W, H, 0, 2),
        "png_grey_alpha.png": write_png(grid(lambda x, y: ((x * 19) & 255, (y * 23 + 5) & 255)), W, H, 4, 8),
        "png_rgb.png": write_png(grid(lambda x, y: pattern_rgba(x, y)[:3]), W, H, 2, 8),
        "png_rgba.png": write_png(grid(pattern_rgba), W, H, 6, 8),
        "png_rgba16.png": write_png(grid(lambda x, y: tuple(v * 256 + (x * 31 + y) % 256 for v in pattern_rgba(x, y))),
                                    W, H, 6, 16),
        "png_rgb16.png": write_png(grid(lambda x, y: tuple(v * 256 + 255 - v for v in pattern_rgba(x, y)[:3])),
                                   W, H, 2, 16),
        "png_interlaced.png": write_png(grid(pattern_rgba), W, H, 6, 8, interlace=True),
        "png_interlaced_palette.png": write_png(grid(lambda x, y: ((x * 5 + y * 3) % 16,)), W, H, 3, 4, palette16,
                                                trns=[200, 0], interlace=True),
    }


# ---- GIF writer ----

def lzw_literals(indices, min_code_size=8):
    """Every pixel as a literal code, with a clear code often enough that the
    code size never grows (9-bit codes throughout)."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    size = min_code_size + 1
    codes = []
    for i, v in enumerate(indices):
        if i % 250 == 0:
            codes.append(clear)
        codes.append(v)
    codes.append(end)
    bits = bytearray()
    acc, n = 0, 0
    for c in codes:
        acc |= c << n
        n += size
        while n >= 8:
            bits.append(acc & 255)
            acc >>= 8
            n -= 8
    if n:
        bits.append(acc & 255)
    out = bytearray([min_code_size])
    for i in range(0, len(bits), 255):
        block = bits[i:i + 255]
        out.append(len(block))
        out += block
    out.append(0)
    return bytes(out)


def colour_table(colours):
    bits = max(1, (len(colours) - 1).bit_length())
    padded = list(colours) + [(0, 0, 0)] * ((1 << bits) - len(colours))
    return bits - 1, b"".join(bytes(c) for c in padded)


def write_gif(screen_w, screen_h, indices, frame=None, global_map=None, local_map=None, transparent=None,
              interlace=False, extra_gcbs=()):
    """indices[y][x] over the frame (left, top, width, height; default the screen)."""
    left, top, fw, fh = frame or (0, 0, screen_w, screen_h)
    data = bytearray(b"GIF89a")
    packed = 0x70
    table = b""
    if global_map:
        size, table = colour_table(global_map)
        packed |= 0x80 | size
    data += struct.pack("<HHBBB", screen_w, screen_h, packed, 0, 0) + table
    for flags, index in list(extra_gcbs) + ([(1, transparent)] if transparent is not None else []):
        data += bytes([0x21, 0xF9, 4, flags, 0, 0, index, 0])
    packed = 0x40 if interlace else 0
    table = b""
    if local_map:
        size, table = colour_table(local_map)
        packed |= 0x80 | size
    data += bytes([0x2C]) + struct.pack("<HHHHB", left, top, fw, fh, packed) + table
    rows = list(range(fh))
    if interlace:
        rows = [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)) for y in range(start, fh, step)]
    data += lzw_literals([indices[y][x] for y in rows for x in range(fw)])
    data += b"\x3B"
    return bytes(data)


def gif_cases():
    red = (255, 0, 0)
    colours = [(0, 0, 0), red, (0, 200, 0), (30, 60, 250), (250, 250, 250), (128, 64, 32), (10, 20, 30), (90, 0, 90)]
    # Index 6 is transparent; it lies beside red (1) and other colours.
    transparent = grid(lambda x, y: 6 if (x + y) % 3 == 0 or x in (4, 5) else (x * 3 + y) % 6)
    other_map = [(5, 5, 5), (250, 128, 0), (0, 128, 255), (77, 77, 77)]
    return {
        "gif_transparent.gif": write_gif(W, H, transparent, global_map=colours, transparent=6,
                                         extra_gcbs=[(1, 3), (0, 2)]),
        # The image's own map must win over the global one.
        "gif_local.gif": write_gif(W, H, grid(lambda x, y: (x + y) % 4), global_map=colours, local_map=other_map),
        "gif_local_only.gif": write_gif(W, H, grid(lambda x, y: (x * y) % 4), local_map=other_map),
        # A 5 x 4 frame at (3, 2) on a 13 x 11 screen. Index 0 (black) is
        # transparent so that the area outside the frame is (0, 0, 0, 0) in
        # PIL's decode as in ours.
        "gif_small_frame.gif": write_gif(W, H, grid(lambda x, y: (x + 2 * y) % 8, 5, 4), frame=(3, 2, 5, 4),
                                         global_map=colours, transparent=0),
        "gif_interlaced.gif": write_gif(W, H, grid(lambda x, y: (x * 2 + y * 5) % 8), global_map=colours,
                                        interlace=True),
    }


# ---- references ----

def gif_bleed(rgba, width, height):
    """Transparent pixels take the mean colour of their opaque 3 x 3 neighbours."""
    src = bytes(rgba)
    out = bytearray(src)
    for y in range(height):
        for x in range(width):
            i = (y * width + x) * 4
            if src[i + 3]:
                continue
            total, count = [0, 0, 0], 0
            for ny in range(max(0, y - 1), min(height, y + 2)):
                for nx in range(max(0, x - 1), min(width, x + 2)):
                    j = (ny * width + nx) * 4
                    if src[j + 3]:
                        for c in range(3):
                            total[c] += src[j + c]
                        count += 1
            if count:
                for c in range(3):
                    out[i + c] = total[c] // count
    return bytes(out)


def downsample(rgba, width, height):
    """One 2 x 2 reduction with the engine's 16.16 fixed-point source steps."""
    dw, dh = width // 2, height // 2
    xs, ys = width * 65536 // dw, height * 65536 // dh
    out = bytearray()
    for y in range(dh):
        sy = (y * ys) >> 16
        sy1 = min(sy + 1, height - 1)
        for x in range(dw):
            sx = (x * xs) >> 16
            sx1 = min(sx + 1, width - 1)
            for c in range(4):
                s = sum(rgba[(py * width + px) * 4 + c] for py in (sy, sy1) for px in (sx, sx1))
                out.append(s >> 2)
    return bytes(out), dw, dh


def texture_scale(rgba, width, height, scale):
    while True:
        if width <= 1 or height < 2:
            return rgba, width, height
        rgba, width, height = downsample(rgba, width, height)
        if scale <= 3:
            return rgba, width, height
        scale //= 2


def pil_rgba(data):
    image = Image.open(io.BytesIO(data))
    return image.convert("RGBA").tobytes(), image.size


def jpeg_cases():
    rgb = Image.new("RGB", (16, 16))
    rgb.putdata([((x * 16) & 255, (y * 16) & 255, ((x + y) * 8) & 255) for y in range(16) for x in range(16)])
    grey = Image.new("L", (16, 16))
    grey.putdata([(x * 13 + y * 3) & 255 for y in range(16) for x in range(16)])
    cases = {}

    def save(name, image, **options):
        buffer = io.BytesIO()
        image.save(buffer, "JPEG", **options)
        cases[name] = buffer.getvalue()

    save("jpeg_grey.jpg", grey, quality=90)
    save("jpeg_grey_40.jpg", Image.new("L", (8, 8), 0x40), quality=95)
    save("jpeg_rgb_420.jpg", rgb, quality=90, subsampling=2)
    save("jpeg_rgb_444.jpg", rgb, quality=90, subsampling=0)
    save("jpeg_progressive.jpg", rgb, quality=80, progressive=True)
    return cases


def qoi_cases():
    pixels = [pattern_rgba(x, y) for y in range(H) for x in range(W)]
    # Long runs, index hits and every kind of difference.
    runs = []
    for y in range(40):
        for x in range(60):
            if y < 10:
                runs.append((200, 10, 10, 255))
            elif y < 20:
                runs.append(((x // 7) * 30 & 255, 40, 90, 255 if x % 9 else 128))
            elif y < 30:
                runs.append(((x + y) & 255, (x * 2 + 1) & 255, (y * 3) & 255, 255))
            elif y < 35:
                runs.append((0, 0, 0, 0) if x % 11 < 6 else (255, 255, 255, 255))
            else:
                runs.append((x & 255, (x + 5) & 255, (60 - x) & 255, 255))
    cases = {}
    for name, image, width, height in (("qoi_pattern", pixels, W, H), ("qoi_runs", runs, 60, 40)):
        rgba = b"".join(bytes(p) for p in image)
        plain = qoi_layout.encode(rgba, width, height)
        cases[name + ".qoi"] = (plain, rgba, width, height)
        cases[name + "_bz2.qoi"] = (qoi_layout.wrap(plain, width, height), rgba, width, height)
    return cases


def main():
    os.makedirs(OUT, exist_ok=True)
    manifest = []

    def put(name, data):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)

    def case(kind, name, expected, width, height, out=None):
        if out is None:
            out = name.rsplit(".", 1)[0] + ("" if kind in ("png", "jpeg", "gif", "qoi") else "." + kind) + ".rgba"
            put(out, expected)
        assert len(expected) == width * height * 4
        manifest.append("%s %s %s %d %d\n" % (kind, name, out, width, height))

    for name, data in sorted(png_cases().items()):
        put(name, data)
        subprocess.run(["pngcheck", "-q", os.path.join(OUT, name)], check=True)
        rgba, (width, height) = pil_rgba(data)
        case("png", name, rgba, width, height)

    # A page for the texture scale: scale 2 halves once, 4 twice.
    page = write_png(grid(pattern_rgba, 32, 24), 32, 24, 6, 8)
    put("png_page.png", page)
    rgba, (width, height) = pil_rgba(page)
    for scale in (2, 4):
        reduced, rw, rh = texture_scale(rgba, width, height, scale)
        case("png_scale%d" % scale, "png_page.png", reduced, rw, rh)

    for name, data in sorted(jpeg_cases().items()):
        put(name, data)
        rgba, (width, height) = pil_rgba(data)
        case("jpeg", name, rgba, width, height)

    for name, data in sorted(gif_cases().items()):
        put(name, data)
        rgba, (width, height) = pil_rgba(data)
        case("gif", name, rgba, width, height)
        if name == "gif_transparent.gif":
            case("gif_bleed", name, gif_bleed(rgba, width, height), width, height)

    for name, (data, rgba, width, height) in sorted(qoi_cases().items()):
        put(name, data)
        # The wrapped form shares the plain form's expected pixels.
        shared = name.replace("_bz2", "").rsplit(".", 1)[0] + ".rgba" if "_bz2" in name else None
        case("qoi", name, rgba, width, height, shared)

    # Four components are copied as they are, unlike PIL: no manifest line.
    cmyk = io.BytesIO()
    Image.new("CMYK", (8, 8), (10, 50, 200, 30)).save(cmyk, "JPEG", quality=100)
    put("jpeg_cmyk.jpg", cmyk.getvalue())

    with open(os.path.join(OUT, "manifest.txt"), "w") as f:
        f.writelines(manifest)


if __name__ == "__main__":
    main()
