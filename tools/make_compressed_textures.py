#!/usr/bin/python3
"""Makes the compressed-texture fixtures under tests/fixtures/images.

Run with Debian's Python (python3-pil) and Debian's astcenc:
    /usr/bin/python3 tools/make_compressed_textures.py

ASTC: astc_source.png (and its pixels, astc_source.rgba) is a 40 x 24 RGBA
image of smooth ramps with a translucent part; astcenc compresses it with
4 x 4 and 6 x 6 blocks (the 6 x 6 grid does not divide the image: its last
blocks are partial) into astc_4x4.astc and astc_6x6.astc, and astcenc's own
decode of each (-dl) is the expected RGBA (astc_4x4.rgba, astc_6x6.rgba).

PVRTC (4 bits a pixel with alpha, in the legacy 52-byte PVR container):
every case is built block by block here, and its expected RGBA is worked
out pixel by pixel from the format's definition (Decode below):
    pvrtc_solid       16 x 16, colours A and B equal (opaque): one colour
                      whatever the modulation, each channel its 5-bit value
                      widened by bit replication (31 -> 255, 16 -> 132,
                      8 -> 66).
    pvrtc_modulation  8 x 8, A opaque red and B opaque blue in every block, so
                      the enlarged images are flat; the 2-bit modulation
                      (x + y) mod 4 mixes them by 0, 3, 5 and 8 eighths:
                      red 255, 159, 95, 0 and blue 0, 95, 159, 255.
    pvrtc_punch       8 x 8, the same colours in punch-through mode: the
                      weights are 0, 4, 4 and 8 eighths, and modulation 2 is
                      transparent (alpha 0, colour (A + B) / 2).
    pvrtc_translucent 8 x 8, A and B translucent (3-bit alpha, 4-4-3 and
                      4-4-4 colour): alpha 3 widens to 6 then 102, alpha 7 to
                      14 then 238.
    pvrtc_gradient    32 x 8 (twice as many block columns as the smaller
                      side: the twiddled order's extra bits), colour A's red
                      rising 0, 4, 8 ... 28 across the block columns and its
                      green 0 in the top block row and 31 in the bottom one,
                      modulation 0 (colour A alone): each pixel the bilinear
                      mix of the four block centres around it, the centre of
                      block i at pixel 4i + 2, wrapping at the edges. Between
                      red 0 and 4 the pixels at 2, 3, 4, 5, 6 give 0, 8, 16,
                      24, 33.
    pvrtc_small       4 x 4, stored as 8 x 8 (2 x 2 blocks): a flat colour.
tests/fixtures/skeleton/puppet.astc is the puppet's atlas page
(tests/fixtures/skeleton/puppet.png) compressed by astcenc with 4 x 4 blocks,
for the skeleton drawn from an ASTC page.

manifest_compressed.txt lists "kind file expected width height" as
manifest.txt does. The ASTC and PVR files, behind the byte that picks their
kind (0 ASTC, 1 PVR), are the seeds of the fuzz_texture_decode target
(tests/fuzz/corpus/fuzz_texture_decode).
"""
import os
import struct
import subprocess
import tempfile

from PIL import Image

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OUT = os.path.join(ROOT, "tests", "fixtures", "images")
SEEDS = os.path.join(ROOT, "tests", "fuzz", "corpus", "fuzz_texture_decode")


def seed(name, kind, data):
    os.makedirs(SEEDS, exist_ok=True)
    with open(os.path.join(SEEDS, name), "wb") as f:
        f.write(bytes([kind]) + data)


# ---- ASTC ----

def astc_source():
    w, h = 40, 24
    img = Image.new("RGBA", (w, h))
    for y in range(h):
        for x in range(w):
            r = x * 255 // (w - 1)
            g = y * 255 // (h - 1)
            b = 200 - (x + y) * 2
            a = 255 if x < 20 else 255 - (x - 20) * 6
            img.putpixel((x, y), (r, g, b, a))
    return img


def make_astc(manifest):
    src = astc_source()
    src.save(os.path.join(OUT, "astc_source.png"))
    with open(os.path.join(OUT, "astc_source.rgba"), "wb") as f:
        f.write(src.tobytes())
    with tempfile.TemporaryDirectory() as tmp:
        for block in ("4x4", "6x6"):
            name = "astc_%s" % block
            astc = os.path.join(OUT, name + ".astc")
            subprocess.run(["astcenc", "-cl", os.path.join(OUT, "astc_source.png"), astc, block, "-medium",
                            "-j", "1", "-silent"], check=True)
            decoded = os.path.join(tmp, name + ".png")
            subprocess.run(["astcenc", "-dl", astc, decoded, "-silent"], check=True)
            img = Image.open(decoded).convert("RGBA")
            with open(os.path.join(OUT, name + ".rgba"), "wb") as f:
                f.write(img.tobytes())
            manifest.append("astc %s.astc %s.rgba %d %d" % (name, name, img.width, img.height))
            with open(astc, "rb") as f:
                seed(name, 0, f.read())


# ---- PVRTC ----

def colour_a_word(c, opaque=True):
    """Colour A (bits 1-15 of the colour word): opaque (r5, g5, b4) or
    translucent (a3, r4, g4, b3)."""
    if opaque:
        r, g, b = c
        return 0x8000 | r << 10 | g << 5 | b << 1
    a, r, g, b = c
    return a << 12 | r << 8 | g << 4 | b << 1


def colour_b_word(c, opaque=True):
    """Colour B (bits 16-31): opaque (r5, g5, b5) or translucent (a3, r4, g4, b4)."""
    if opaque:
        r, g, b = c
        return (0x8000 | r << 10 | g << 5 | b) << 16
    a, r, g, b = c
    return (a << 12 | r << 8 | g << 4 | b) << 16


def twiddle(x, y, blocks_x, blocks_y):
    """The block's place: the bits of row and column interleaved, the row's
    lowest; what the larger side has beyond the smaller goes on top."""
    out, shift, bit = 0, 0, 1
    while bit < min(blocks_x, blocks_y):
        out |= ((y & bit) != 0) << (2 * shift) | ((x & bit) != 0) << (2 * shift + 1)
        bit <<= 1
        shift += 1
    return out | ((x if blocks_x > blocks_y else y) >> shift) << (2 * shift)


def pvr_file(width, height, blocks):
    """blocks[(bx, by)] = (modulation word, colour word)."""
    pw, ph = max(width, 8), max(height, 8)
    bx_n, by_n = pw // 4, ph // 4
    data = bytearray(pw * ph // 2)
    for (bx, by), (mod, colour) in blocks.items():
        struct.pack_into("<II", data, twiddle(bx, by, bx_n, by_n) * 8, mod, colour)
    header = struct.pack("<13I", 52, height, width, 0, 0x8019, len(data), 4, 0, 0, 0, 1, 0x21525650, 1)
    return header + bytes(data)


def widen(v, bits):
    return v << (5 - bits) | v >> (2 * bits - 5) if bits < 5 else v


def decode_colour(word, is_b):
    """(r, g, b) in 5 bits and alpha in 4 bits of colour A or B."""
    c = word >> 16 if is_b else word & 0xFFFF
    if c & 0x8000:
        return (c >> 10 & 31, c >> 5 & 31, c & 31 if is_b else widen(c >> 1 & 15, 4), 15)
    blue = widen(c & 15, 4) if is_b else widen(c >> 1 & 7, 3)
    return (widen(c >> 8 & 15, 4), widen(c >> 4 & 15, 4), blue, (c >> 12 & 7) << 1)


def decode(width, height, blocks):
    """The expected RGBA bytes, one pixel at a time."""
    pw, ph = max(width, 8), max(height, 8)
    bx_n, by_n = pw // 4, ph // 4
    out = bytearray()
    for py in range(height):
        y0, fy = divmod(py - 2, 4)
        for px in range(width):
            x0, fx = divmod(px - 2, 4)
            corners = [((x0 + dx) % bx_n, (y0 + dy) % by_n) for dy in (0, 1) for dx in (0, 1)]
            weights = [(4 - fx) * (4 - fy), fx * (4 - fy), (4 - fx) * fy, fx * fy]
            mixed = []
            for is_b in (False, True):
                colours = [decode_colour(blocks[c][1], is_b) for c in corners]
                channels = []
                for k in range(4):
                    v = sum(w * col[k] for w, col in zip(weights, colours))  # 16 times the value
                    channels.append((v >> 6) + (v >> 1) if k < 3 else (v >> 4) + v)
                mixed.append(channels)
            mod, colour = blocks[(px // 4, py // 4)]
            bits = mod >> (2 * ((py % 4) * 4 + px % 4)) & 3
            punch = colour & 1
            weight = (0, 4, 4, 8)[bits] if punch else (0, 3, 5, 8)[bits]
            pixel = [(a * (8 - weight) + b * weight) // 8 for a, b in zip(*mixed)]
            if punch and bits == 2:
                pixel[3] = 0
            out += bytes(pixel)
    return bytes(out)


def modulation(fn):
    """A modulation word from fn(x, y) -> 0..3 for the 16 pixels of a block."""
    word = 0
    for y in range(4):
        for x in range(4):
            word |= fn(x, y) << (2 * (y * 4 + x))
    return word


def grid(width, height, fn):
    pw, ph = max(width, 8), max(height, 8)
    return {(bx, by): fn(bx, by) for by in range(ph // 4) for bx in range(pw // 4)}


def make_pvrtc(manifest):
    red, blue = colour_a_word((31, 0, 0)), colour_b_word((0, 0, 31))
    diagonal = modulation(lambda x, y: (x + y) % 4)
    cases = {
        "pvrtc_solid": (16, 16, grid(16, 16, lambda bx, by: (
            modulation(lambda x, y: (x * 3 + y + bx) % 4),
            colour_a_word((31, 16, 4)) | colour_b_word((31, 16, 8)))),
        ),
        "pvrtc_modulation": (8, 8, grid(8, 8, lambda bx, by: (diagonal, red | blue))),
        "pvrtc_punch": (8, 8, grid(8, 8, lambda bx, by: (diagonal, red | blue | 1))),
        "pvrtc_translucent": (8, 8, grid(8, 8, lambda bx, by: (
            diagonal, colour_a_word((3, 15, 8, 5), False) | colour_b_word((7, 0, 15, 15), False)))),
        "pvrtc_gradient": (32, 8, grid(32, 8, lambda bx, by: (
            0, colour_a_word((bx * 4, 31 if by else 0, 0)) | colour_b_word((0, 0, 0))))),
        "pvrtc_small": (4, 4, grid(4, 4, lambda bx, by: (
            modulation(lambda x, y: 3), colour_a_word((0, 0, 0)) | colour_b_word((10, 20, 30))))),
    }
    for name, (w, h, blocks) in cases.items():
        with open(os.path.join(OUT, name + ".pvr"), "wb") as f:
            f.write(pvr_file(w, h, blocks))
        seed(name, 1, pvr_file(w, h, blocks))
        with open(os.path.join(OUT, name + ".rgba"), "wb") as f:
            f.write(decode(w, h, blocks))
        manifest.append("pvrtc %s.pvr %s.rgba %d %d" % (name, name, w, h))


def main():
    manifest = []
    make_astc(manifest)
    skeleton = os.path.join(ROOT, "tests", "fixtures", "skeleton")
    subprocess.run(["astcenc", "-cl", os.path.join(skeleton, "puppet.png"), os.path.join(skeleton, "puppet.astc"),
                    "4x4", "-medium", "-j", "1", "-silent"], check=True)
    make_pvrtc(manifest)
    with open(os.path.join(OUT, "manifest_compressed.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
