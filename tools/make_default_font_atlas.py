#!/usr/bin/python3
"""Renders the built-in default font's atlas once with FreeType (through PIL's
ImageFont) from DejaVu Sans Mono: a 256 x 128 RGBA image holding the glyphs
32..127 in cells of 9 x 20 pixels, each advancing 9. Writes the PNG and the
C++ include that embeds its bytes.

    /usr/bin/python3 tools/make_default_font_atlas.py

Needs fonts-dejavu-core and python3-pil.
"""
import io
import os

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
HERE = os.path.dirname(os.path.abspath(__file__))
OUT_DIR = os.path.join(HERE, "..", "src", "draw")
CELL_W, CELL_H, PITCH_X, PITCH_Y, COLUMNS = 9, 20, 12, 24, 21


def cell_of(code):
    i = code - 32
    return 2 + (i % COLUMNS) * PITCH_X, 2 + (i // COLUMNS) * PITCH_Y


def main():
    font = ImageFont.truetype(FONT, 15)
    atlas = Image.new("RGBA", (256, 128), (255, 255, 255, 0))
    for code in range(32, 128):
        tile = Image.new("L", (CELL_W, CELL_H), 0)
        ImageDraw.Draw(tile).text((0, 2), chr(code), font=font, fill=255)
        x, y = cell_of(code)
        white = Image.new("RGBA", (CELL_W, CELL_H), (255, 255, 255, 255))
        white.putalpha(tile)
        atlas.paste(white, (x, y))
    buffer = io.BytesIO()
    atlas.save(buffer, "PNG", optimize=True)
    data = buffer.getvalue()
    with open(os.path.join(OUT_DIR, "default_font_atlas.png"), "wb") as f:
        f.write(data)
    lines = ["// Made by tools/make_default_font_atlas.py from default_font_atlas.png: do not edit.",
             "// The atlas PNG, then the glyph rectangles {code, x, y} (each 9 x 20, shift 9).",
             "static const unsigned char kDefaultFontAtlasPng[] = {"]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02X" % b for b in data[i:i + 16]) + ",")
    lines.append("};")
    lines.append("static const short kDefaultFontCells[96][3] = {")
    for code in range(32, 128):
        x, y = cell_of(code)
        lines.append("    {%d, %d, %d}," % (code, x, y))
    lines.append("};")
    with open(os.path.join(OUT_DIR, "default_font_atlas.inc"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
