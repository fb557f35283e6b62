#!/usr/bin/python3
"""Expected output of the software mixer's resampling, made outside the engine.

Writes tests/fixtures/audio/mixer_resample.txt: a 1 kHz sine of 200 frames,
quantised to signed 16-bit mono at 44.1 kHz, played by a source at the
listener into a 48 kHz stereo float device and mixed as one 220-frame block.

The reference follows the mixer's rules in float32 numpy: a 14-bit
fixed-point step truncated from 44100 / 48000 x 16384 in single precision,
linear interpolation cur x (1 - f) + next x f with f = fraction / 16384, the
last frame interpolating with itself, the block ending with the frame whose
step runs out of data, and the gain of a source at the listener on two
speakers: (1 - 0) / sqrt(2) in single precision on both channels. The 16-bit
device output is the float times 32768, clamped and truncated toward zero.

Run with Debian's /usr/bin/python3 (python3-numpy):
    tools/make_mixer_fixtures.py [output]
"""

import os
import sys

import numpy as np

f32 = np.float32
SOURCE_RATE = 44100
DEVICE_RATE = 48000
FRAMES_IN = 200
BLOCK = 220


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "tests", "fixtures", "audio", "mixer_resample.txt")
    t = np.arange(FRAMES_IN)
    samples = np.round(np.sin(2 * np.pi * 1000 * t / SOURCE_RATE) * 0.9 * 32767).astype(np.int16)
    values = samples.astype(f32) / f32(32768)
    step = int(f32(1) * f32(1) * f32(SOURCE_RATE) / f32(DEVICE_RATE) * f32(16384))
    gain = f32(1) / np.sqrt(f32(2))
    pos, frac = 0, 0
    mixed = []
    for _ in range(BLOCK):
        nxt = pos + 1 if pos + 1 < FRAMES_IN else pos
        f = f32(frac) / f32(16384)
        v = values[pos] * (f32(1) - f) + values[nxt] * f
        mixed.append(f32(v * gain))
        frac += step
        pos += frac >> 14
        frac &= 16383
        if pos >= FRAMES_IN:
            break
    with open(out_path, "w") as out:
        out.write("# tools/make_mixer_fixtures.py: 16-bit mono 44.1 kHz sine resampled to 48 kHz stereo\n")
        out.write("step %d\n" % step)
        out.write("input %s\n" % " ".join(str(int(s)) for s in samples))
        out.write("output %s\n" % " ".join("%.9g" % v for v in mixed))
        s16 = [int(np.trunc(np.clip(f32(v) * f32(32768), -32768, 32767))) for v in mixed]
        out.write("output16 %s\n" % " ".join(str(v) for v in s16))


if __name__ == "__main__":
    main()
