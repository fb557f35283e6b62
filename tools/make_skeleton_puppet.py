#!/usr/bin/python3
"""Makes tests/fixtures/skeleton/puppet.png: the 64 x 64 atlas page of the
puppet skeleton fixture, four solid 32 x 32 quadrants (red, green, blue,
yellow) so that a drawn pixel tells which region it came from."""
import os
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "fixtures", "skeleton", "puppet.png")

image = Image.new("RGBA", (64, 64))
colours = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 0, 255)]
for index, colour in enumerate(colours):
    x0, y0 = 32 * (index % 2), 32 * (index // 2)
    for y in range(y0, y0 + 32):
        for x in range(x0, x0 + 32):
            image.putpixel((x, y), colour)
image.save(OUT)
