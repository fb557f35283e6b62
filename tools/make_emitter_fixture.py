#!/usr/bin/python3
"""Expected output of a sound played on an emitter, made outside the engine.

Writes tests/fixtures/audio/emitter_mix.txt: a 440 Hz sine of 256 frames,
quantised to signed 16-bit mono at 48 kHz, played with volume 0.8 on an
emitter of gain 0.5 at (30, 0, 40), falloff reference 10, maximum 1000,
factor 1, under the inverse-distance-clamped model (falloff model 2), heard
by the default listener (at the origin, looking along +z with +y up) on a
48 kHz stereo float device, mixed as one block.

The reference follows the mixer's rules in numpy: the emitter's position in
the listener's frame (right = look-at x up), the clamped inverse distance
gain ref / (ref + factor (d - ref)), the voice gain (volume x emitter gain),
the 512-direction panning index of the position and the stereo panning
table (speakers at -90 and 90 degrees, cos / sin of the angle between
them), and one float32 product per sample and speaker.

Run with Debian's /usr/bin/python3 (python3-numpy):
    tools/make_emitter_fixture.py [output]
"""

import math
import os
import sys

import numpy as np

f32 = np.float32
RATE = 48000
FRAMES = 256


def panning(pos):
    """The stereo table entry (left, right) of a direction index."""
    deg = 180.0 / math.pi
    if pos < 128:
        th = math.atan(pos / (128 - pos)) * deg
    elif pos < 256:
        th = 90.0 + math.atan((pos - 128) / (256 - pos)) * deg
    elif pos < 384:
        th = math.atan((pos - 256) / (384 - pos)) * deg - 180.0
    else:
        th = math.atan((pos - 384) / (512 - pos)) * deg - 90.0
    if -90.0 <= th < 90.0:
        alpha = 90.0 * (th + 90.0) / 180.0 / deg
        return f32(math.cos(alpha)), f32(math.sin(alpha))
    t = th + 360.0 if th < -90.0 else th
    alpha = 90.0 * (t - 90.0) / (-90.0 + 360.0 - 90.0) / deg
    return f32(math.sin(alpha)), f32(math.cos(alpha))


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "tests", "fixtures", "audio", "emitter_mix.txt")
    t = np.arange(FRAMES)
    samples = np.round(np.sin(2 * np.pi * 440 * t / RATE) * 0.5 * 32767).astype(np.int16)

    emitter = np.array([30.0, 0.0, 40.0], dtype=f32)
    at, up = np.array([0, 0, 1], dtype=f32), np.array([0, 1, 0], dtype=f32)
    right = np.cross(at, up)
    pos = np.array([emitter @ right, emitter @ up, -(emitter @ at)], dtype=f32)
    distance = f32(np.sqrt(pos @ pos))
    ref, top, factor = 10.0, 1000.0, 1.0
    clamped = min(top, max(float(distance), ref))
    attenuation = f32(ref / (ref + factor * (clamped - ref)))
    source_gain = f32(f32(1.0) * f32(0.8) * f32(0.5))
    g = f32(min(f32(1), max(f32(0), f32(attenuation * source_gain))))

    length = max(distance, f32(ref))
    x, z = f32(pos[0] / length), f32(pos[2] / length)
    total = abs(x) + abs(z)
    index = int(f32(128.0) * abs(x) / total + f32(0.5)) if total > 0 else 0
    if z > 0:
        index = 256 - index
    if x < 0:
        index = 512 - index
    index %= 512
    dir_gain = f32(np.sqrt(x * x + z * z))
    ambient = f32((f32(1) - dir_gain) / np.sqrt(f32(2)))
    left, right_pan = panning(index)
    gains = [f32(g * f32(left * dir_gain + ambient)), f32(g * f32(right_pan * dir_gain + ambient))]

    values = samples.astype(f32) / f32(32768)
    mixed = []
    for v in values:
        mixed += [f32(v * gains[0]), f32(v * gains[1])]
    with open(out_path, "w") as out:
        out.write("# tools/make_emitter_fixture.py: a 16-bit 48 kHz sine on an emitter at (30, 0, 40)\n")
        out.write("gains %.9g %.9g\n" % (gains[0], gains[1]))
        out.write("input %s\n" % " ".join(str(int(s)) for s in samples))
        out.write("output %s\n" % " ".join("%.9g" % v for v in mixed))


if __name__ == "__main__":
    main()
