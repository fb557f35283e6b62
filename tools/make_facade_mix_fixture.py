#!/usr/bin/python3
"""The file output of a game that plays three sounds, made outside the engine.

Writes three 48 kHz mono 16-bit WAV images made by sox into
tests/fixtures/audio/facade/ (a.wav: 0.04 s of 440 Hz, b.wav: 0.01 s of
600 Hz, c.wav: 0.03 s of 1 kHz, each at sox volume 0.4) and
tests/fixtures/audio/facade/expected.txt, the stereo mix the file device
writes for six game frames at 60 frames a second (800 frames a block):

- a.wav plays plain at gain 0.5: no position, so the ambient share
  1 / sqrt(2) of the gain reaches both speakers;
- b.wav loops on an emitter at (-100, 0, 0), at its reference distance (no
  attenuation under any falloff model) and, for the default listener (at
  the origin looking along +z with +y up, so its right is -x), straight to
  the right: panning direction 128, all of it on the right speaker. It is
  stopped in the second frame: the block mixed after that frame ramps its
  gain linearly to 0 (float32 steps of -gain / 800, the gain read before
  each step) and it is silent from then on;
- c.wav plays once on an emitter at (0, 0, 100), straight ahead (direction
  0: cos and sin of 45 degrees), routed to a bus whose first slot holds a
  reverb with its default parameters; the bus's output (the reverb of
  tools/make_audio_effect_fixtures.py over the whole run) joins the main mix.

Samples are read as value / 32768; the device's 16-bit output truncates
(value x 32768, clamped) toward zero, and expected.txt holds the float mix
before that step, one "left right" line per frame.

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy, sox):
    tools/make_facade_mix_fixture.py [directory]
"""

import math
import os
import subprocess
import sys
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_audio_effect_fixtures import reverb  # noqa: E402
from make_emitter_fixture import panning  # noqa: E402

f32 = np.float32
RATE = 48000
BLOCK = 800
BLOCKS = 6
STOP_BLOCK = 1


def make_wav(path, seconds, freq):
    subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", path, "synth", str(seconds), "sine",
                    str(freq), "vol", "0.4"], check=True)
    with wave.open(path, "rb") as w:
        frames = w.readframes(w.getnframes())
    return np.frombuffer(frames, dtype="<i2").astype(f32) / f32(32768)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "tests", "fixtures", "audio", "facade")
    os.makedirs(out_dir, exist_ok=True)
    a = make_wav(os.path.join(out_dir, "a.wav"), 0.04, 440)
    b = make_wav(os.path.join(out_dir, "b.wav"), 0.01, 600)
    c = make_wav(os.path.join(out_dir, "c.wav"), 0.03, 1000)
    total = BLOCK * BLOCKS
    main_mix = np.zeros((total, 2), dtype=f32)

    ambient = f32(f32(1) / np.sqrt(f32(2)))
    ga = f32(f32(0.5) * ambient)
    main_mix[:len(a), 0] += (a * ga).astype(f32)
    main_mix[:len(a), 1] += (a * ga).astype(f32)

    left_b, right_b = panning(128)
    gb = f32(f32(1) * f32(right_b))
    assert left_b < 0.001
    looped = np.resize(b, total)
    stop = STOP_BLOCK * BLOCK
    main_mix[:stop, 1] += (looped[:stop] * gb).astype(f32)
    d, step = gb, f32(-gb / f32(BLOCK))
    for k in range(BLOCK):
        main_mix[stop + k, 1] += f32(looped[stop + k] * d)
        d = f32(d + step)

    left_c, right_c = panning(0)
    bus = np.zeros((total, 2), dtype=f32)
    bus[:len(c), 0] = (c * left_c).astype(f32)
    bus[:len(c), 1] = (c * right_c).astype(f32)
    mixed = (main_mix + reverb(bus)).astype(f32)

    with open(os.path.join(out_dir, "expected.txt"), "w") as out:
        out.write("# tools/make_facade_mix_fixture.py: the file device's mix of a.wav, b.wav and c.wav\n")
        out.write("frames %d\n" % total)
        for left, right in mixed:
            out.write("%.8g %.8g\n" % (left, right))


if __name__ == "__main__":
    main()
