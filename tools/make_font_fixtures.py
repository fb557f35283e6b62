#!/usr/bin/python3
"""Makes the font fixtures under tests/fixtures/fonts:

- dejavu_sans_metrics.txt: for DejaVu Sans at 9, 12 and 18 points (12, 16
  and 24 pixels at 96 dpi), what PIL's ImageFont (FreeType) gives for a few
  characters through its basic layout (FreeType alone, no text shaping):
  "points code advance bearing line_height", the advance rounded
  up to whole pixels, the bearing the first inked column right of the pen,
  the line height FreeType's size metrics give;
- glyph_blocks.png: a 32 x 16 atlas of solid white blocks for a bitmap font
  of the FONT chunk ("A" at 1,1 6x10; "V" at 9,1 6x10; U+25AF at 17,1 4x10).

    /usr/bin/python3 tools/make_font_fixtures.py

Needs fonts-dejavu-core and python3-pil.
"""
import math
import os

from PIL import Image, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "fonts")


def main():
    os.makedirs(OUT, exist_ok=True)
    lines = ["# points code advance bearing line_height (PIL ImageFont on DejaVu Sans)"]
    for points in (9, 12, 18):
        font = ImageFont.truetype(FONT, points * 96 // 72, layout_engine=ImageFont.Layout.BASIC)
        for ch in "AgWj1.":
            advance = math.ceil(font.getlength(ch))
            # The first inked column of the rendered glyph, from the pen.
            mask, offset = font.getmask2(ch, anchor="ls")
            bearing = offset[0] + mask.getbbox()[0]
            lines.append("%d %d %d %d %d" % (points, ord(ch), advance, bearing, font.font.height))
    with open(os.path.join(OUT, "dejavu_sans_metrics.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    atlas = Image.new("RGBA", (32, 16), (0, 0, 0, 0))
    for x, w in ((1, 6), (9, 6), (17, 4)):
        atlas.paste((255, 255, 255, 255), (x, 1, x + w, 11))
    atlas.save(os.path.join(OUT, "glyph_blocks.png"))


if __name__ == "__main__":
    main()
