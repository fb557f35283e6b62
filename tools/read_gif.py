"""Reads a GIF with PIL and prints what the GIF-recording tests check:
  frames N
  loop L                      (absent: "loop none")
  frame I duration MS
  frame I pixel X,Y RRGGBB    (for each X,Y given on the command line)

Run with /usr/bin/python3 (which has PIL): read_gif.py FILE [X,Y ...]"""

import sys

from PIL import GifImagePlugin, Image, ImageSequence


def main():
    GifImagePlugin.LOADING_STRATEGY = GifImagePlugin.LoadingStrategy.RGB_ALWAYS
    image = Image.open(sys.argv[1])
    points = [tuple(int(v) for v in p.split(",")) for p in sys.argv[2:]]
    print("frames %d" % image.n_frames)
    loop = image.info.get("loop")
    print("loop %s" % ("none" if loop is None else loop))
    for i, frame in enumerate(ImageSequence.Iterator(image)):
        print("frame %d duration %d" % (i, frame.info.get("duration", -1)))
        rgb = frame.convert("RGB")
        for x, y in points:
            print("frame %d pixel %d,%d %02x%02x%02x" % ((i, x, y) + rgb.getpixel((x, y))))


if __name__ == "__main__":
    main()
