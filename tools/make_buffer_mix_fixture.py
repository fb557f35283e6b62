#!/usr/bin/python3
"""The file output of a game that plays a buffer sound and a stream together.

Writes into tests/fixtures/audio/mix/ (or the directory given):

- tone.ogg: 0.25 s of a 660 Hz sine at sox volume 0.3, 48 kHz mono, encoded
  by oggenc; the game streams it from its save area;
- expected.txt: the stereo mix the file device writes for FRAMES game frames
  at 60 frames a second (800 frames a block), "frames N" and then one
  "left right" line per frame.

The game fills a 16-bit buffer with SINE_SAMPLES samples, sample i being
round(sin(2 pi 440 i / 48000) x 9830), makes a 48 kHz mono buffer sound of
it and plays it and the stream at gain 1 with no position. The buffer sound
starts in the first mixed block; the stream one block later, since its
first data is queued by the Ogg pass, which the file device runs from the
frame's tick at most every 16 ms of the audio clock, the first time in the
second frame. Neither has a position, so each reaches both speakers at
the ambient share 1 / sqrt(2) of its gain. Samples are read as value / 32768:
the buffer's as the game wrote them, the stream's as oggdec decodes it (the
engine decodes with the same library; 16-bit rounding stays far below the
tests' tolerance). expected.txt holds the float mix before the device's
16-bit step.

Run with Debian's /usr/bin/python3 (python3-numpy, sox, vorbis-tools):
    tools/make_buffer_mix_fixture.py [directory]
"""

import os
import subprocess
import sys
import tempfile

import numpy as np

f32 = np.float32
RATE = 48000
BLOCK = 800
FRAMES = 24
SINE_SAMPLES = 4800
SINE_AMPLITUDE = 9830


def buffer_sine():
    i = np.arange(SINE_SAMPLES)
    return np.round(np.sin(2 * np.pi * 440 * i / RATE) * SINE_AMPLITUDE).astype(np.int16)


def make_ogg(path):
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "tone.wav")
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", wav, "synth", "0.25", "sine", "660",
                        "vol", "0.3"], check=True)
        subprocess.run(["oggenc", "-Q", "-q", "4", "-o", path, wav], check=True)


def oggdec(path):
    raw = subprocess.run(["oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", "-", path], check=True,
                         stdout=subprocess.PIPE).stdout
    return np.frombuffer(raw, dtype="<i2")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "tests", "fixtures", "audio", "mix")
    os.makedirs(out_dir, exist_ok=True)
    ogg_path = os.path.join(out_dir, "tone.ogg")
    if not os.path.exists(ogg_path):
        make_ogg(ogg_path)
    total = BLOCK * FRAMES
    ambient = f32(f32(1) / np.sqrt(f32(2)))
    mix = np.zeros(total, dtype=f32)
    for start, samples in ((0, buffer_sine()), (BLOCK, oggdec(ogg_path))):
        n = min(len(samples), total - start)
        mix[start:start + n] += (samples[:n].astype(f32) / f32(32768) * ambient).astype(f32)
    with open(os.path.join(out_dir, "expected.txt"), "w") as out:
        out.write("# tools/make_buffer_mix_fixture.py: a buffer sound and a streamed tone.ogg, mixed\n")
        out.write("frames %d\n" % total)
        for v in mix:
            out.write("%.8g %.8g\n" % (v, v))


if __name__ == "__main__":
    main()
