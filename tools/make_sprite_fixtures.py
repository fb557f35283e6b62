#!/usr/bin/python3
"""Makes the run-time sprite fixtures under tests/fixtures/sprites with PIL.

strip.png   128 x 32 RGBA, four 32 x 32 frames: 0 opaque red; 1 clear but a
            green block at columns 10..19, rows 4..11 of the frame; 2 opaque
            blue; 3 fully clear.
photo.png   a 16 x 8 JPEG of mid grey, named as a PNG.
notimage.png  text bytes, named as a PNG.
"""
import os
from PIL import Image

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "sprites")
os.makedirs(here, exist_ok=True)

strip = Image.new("RGBA", (128, 32), (0, 0, 0, 0))
px = strip.load()
for y in range(32):
    for x in range(32):
        px[x, y] = (255, 0, 0, 255)
        px[64 + x, y] = (0, 0, 255, 255)
for y in range(4, 12):
    for x in range(10, 20):
        px[32 + x, y] = (0, 255, 0, 255)
strip.save(os.path.join(here, "strip.png"))

Image.new("RGB", (16, 8), (128, 128, 128)).save(os.path.join(here, "photo.png"), format="JPEG", quality=95)

with open(os.path.join(here, "notimage.png"), "wb") as f:
    f.write(b"this is not an image at all\n")
