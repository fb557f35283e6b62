"""Makes tests/fixtures/gif/quantise_cases.txt: small pictures with the
palette and palette indices that tools/neuquant_model.py gives them, which
tests/draw/gif_recording_test.cpp compares the engine's quantiser with.

Run from the repository root with /usr/bin/python3. Each case is four lines:
  case NAME WIDTH HEIGHT
  pixels RRGGBB...          (rows from the top)
  palette RRGGBB... x 256   (the sorted order)
  indices II...             (one byte per pixel)"""

import random
import sys

sys.path.insert(0, "tools")
from neuquant_model import quantise  # noqa: E402


def gradient():
    return 64, 64, [((x * 4) & 255, (y * 4) & 255, ((x + y) * 2) & 255) for y in range(64) for x in range(64)]


def blocks():
    rng = random.Random(73)
    colours = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(12)]
    out = []
    for y in range(64):
        for x in range(64):
            r, g, b = colours[(x // 16) + 4 * (y // 22)]
            n = rng.randrange(-6, 7)
            out.append((min(255, max(0, r + n)), min(255, max(0, g + n)), min(255, max(0, b - n))))
    return 64, 64, out


def multiple_of_499():
    # 998 pixels: the sampling step moves to the second prime.
    rng = random.Random(499)
    return 998, 1, [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(998)]


def smallest():
    # 503 pixels, starting with pure white (a reserved neuron wins).
    px = [(255, 255, 255)] + [((i * 7) & 255, (i * 13) & 255, (i * 29) & 255) for i in range(502)]
    return 503, 1, px


def main():
    lines = []
    for name, make in (("gradient", gradient), ("blocks", blocks), ("prime_step", multiple_of_499),
                       ("smallest", smallest)):
        w, h, px = make()
        palette, lookup = quantise(px, 30)
        lines.append("case %s %d %d" % (name, w, h))
        lines.append("pixels " + "".join("%02x%02x%02x" % p for p in px))
        lines.append("palette " + "".join("%02x%02x%02x" % p for p in palette))
        lines.append("indices " + "".join("%02x" % lookup(*p) for p in px))
    with open("tests/fixtures/gif/quantise_cases.txt", "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
