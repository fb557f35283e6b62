#!/usr/bin/env python3
"""Checks that a screenshot the runner wrote shows something.

    check_screenshot.py shot.png [min_colours]

PIL reads the PNG; it must be RGBA, at least 1 x 1, not fully transparent
and hold at least min_colours distinct colours (default 2: a cleared screen
of one colour is not a drawn frame). Prints the size, the opaque share and
the colour count; exit status 1 when a check fails.
"""
import sys

from PIL import Image


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    path = sys.argv[1]
    wanted = int(sys.argv[2]) if len(sys.argv) == 3 else 2
    try:
        image = Image.open(path)
        image.load()
    except (OSError, ValueError) as error:
        print(f"{path}: not a readable PNG: {error}")
        return 1
    width, height = image.size
    if image.mode != "RGBA" or width < 1 or height < 1:
        print(f"{path}: expected a non-empty RGBA picture, got {image.mode} {width}x{height}")
        return 1
    pixels = image.getdata()
    opaque = sum(1 for p in pixels if p[3] > 0)
    colours = image.getcolors(maxcolors=width * height) or []
    print(f"{path}: {width}x{height}, {100.0 * opaque / (width * height):.1f}% not transparent, "
          f"{len(colours)} colours")
    if opaque == 0:
        print(f"{path}: fully transparent")
        return 1
    if len(colours) < wanted:
        print(f"{path}: fewer than {wanted} colours")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
