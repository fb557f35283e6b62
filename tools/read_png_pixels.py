#!/usr/bin/python3
"""Prints pixels of a PNG file as PIL reads them, one line per position:
"x y value", value being the packed 0xAABBGGRR word in decimal (red in the
low byte), the form the runner's pixel read-back built-ins give.

Usage: read_png_pixels.py file.png x y [x y ...]
The first line gives the image's size and mode: "size W H MODE".
"""
import sys

from PIL import Image


def main():
    image = Image.open(sys.argv[1])
    print("size %d %d %s" % (image.width, image.height, image.mode))
    rgba = image.convert("RGBA")
    coords = [int(v) for v in sys.argv[2:]]
    for x, y in zip(coords[0::2], coords[1::2]):
        r, g, b, a = rgba.getpixel((x, y))
        print("%d %d %d" % (x, y, r | g << 8 | b << 16 | a << 24))


if __name__ == "__main__":
    main()
