#!/usr/bin/python3
"""What a recording of a capture file hands the game, made outside the engine.

For each capture rate (48000 and 44100 Hz) writes into
tests/fixtures/audio/recording/ (or the directory given):

- in_<rate>.wav: half a second of 16-bit mono PCM, a 440 Hz sine at half
  scale with seeded noise on top (so every sample differs from its
  neighbours);
- expected_<rate>.txt: one line per recording event, "<data_len> <base64 of
  the event's bytes>", in the order the game receives them.

The model of the capture path on the file output device at 60 game frames a
second:

- the audio clock moves on by int(1e9 / 60) nanoseconds per frame; in each
  frame's update the file source puts into the ring buffer every sample due
  by then (elapsed x rate // 1e9, whole samples, up to the file's end);
- the frame then takes n = min(int(ring bytes / (ratio x 2)), int(rate /
  ratio)) output samples, with ratio = rate / 16000, all in float32; when n
  is above 0 it reads int(ratio x n x 2) bytes rounded down to even (at most
  one second, at most what the ring holds) and decimates them to n samples,
  the read position starting at the first sample read;
- the decimator: step = int(ratio x 16384); output i ends its window at e =
  (i x step) // 16384; when the read position is already at e the output is
  that sample, else the window's samples fold into acc = (acc + sample) >> 1
  (halving toward minus infinity) and the position moves to e; outputs past
  the input are 0.

Run with Debian's /usr/bin/python3 (python3-numpy):
    tools/make_recording_fixtures.py [directory]
"""

import base64
import os
import sys
import wave

import numpy as np

f32 = np.float32
REQUESTED = 16000
GAME_SPEED = 60
FRAMES = 60  # more than enough for half a second and its last reads


def make_capture(rate):
    rng = np.random.default_rng(rate + 1)
    t = np.arange(rate // 2) / rate
    signal = 16000 * np.sin(2 * np.pi * 440 * t) + rng.normal(0, 2000, t.size)
    return np.clip(np.round(signal), -32768, 32767).astype("<i2")


def write_wav(path, rate, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())


def decimate(inp, ratio, count):
    """count outputs from the int16 array inp at ratio inputs per output."""
    step = int(f32(ratio) * f32(16384))
    out = np.zeros(count, dtype="<i2")
    pos = 0
    n = len(inp)
    for i in range(count):
        e = (i * step) // 16384
        if pos >= n:
            continue
        e = min(e, n)
        if pos == e:
            out[i] = inp[pos]
            continue
        acc = int(inp[pos])
        for k in range(pos + 1, e):
            acc = (acc + int(inp[k])) >> 1
        pos = e
        out[i] = acc
    return out


def record(samples, rate):
    """The recording events' byte strings, in order."""
    ratio = f32(rate) / f32(REQUESTED)
    one_second = int(f32(rate) / ratio)
    frame_ns = int(1e9 / GAME_SPEED)
    ring = np.zeros(0, dtype="<i2")
    delivered = 0
    events = []
    for frame in range(FRAMES):
        due = min(frame * frame_ns * rate // 1000000000, len(samples))
        if due > delivered:
            ring = np.concatenate([ring, samples[delivered:due]])
            delivered = due
        count = min(int(f32(ring.size * 2) / (ratio * f32(2))), one_second)
        if count <= 0:
            continue
        read = int(f32(ratio * f32(count)) * f32(2)) & ~1
        read = min(read, rate * 2, ring.size * 2)
        taken, ring = ring[:read // 2], ring[read // 2:]
        events.append(decimate(taken, ratio, count).tobytes())
    return events


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "tests", "fixtures", "audio", "recording")
    os.makedirs(out_dir, exist_ok=True)
    for rate in (48000, 44100):
        samples = make_capture(rate)
        write_wav(os.path.join(out_dir, "in_%d.wav" % rate), rate, samples)
        with open(os.path.join(out_dir, "expected_%d.txt" % rate), "w") as out:
            for data in record(samples, rate):
                out.write("%d %s\n" % (len(data), base64.b64encode(data).decode()))


if __name__ == "__main__":
    main()
