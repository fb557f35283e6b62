#!/usr/bin/python3
"""Checks the file device's output of a sync group against oggdec.

    tools/check_sync_group_mix.py OUT.wav TRACK.raw [TRACK.raw ...]

The tracks (oggdec -R decodes, mono 16-bit at the device's rate) are summed
as a sync group mixes them at gain 1: sample by sample, clamped to
[-32767, 32767]. The group's source sends that to both channels of the
16-bit stereo WAV at gain 1. The group starts at some frame of the run: the
first non-zero frame of the WAV is lined up with the first non-zero sample
of the mix. Every sample of both channels must then equal the mix within
1e-4 (as value / 32768), and everything after the mix must be silence.
Prints "sync group mix ok FRAMES" and exits 0, or prints the first
difference and exits 1.
"""

import sys
import wave

import numpy as np


def main():
    with wave.open(sys.argv[1], "rb") as w:
        assert w.getnchannels() == 2 and w.getsampwidth() == 2, "a 16-bit stereo WAV"
        out = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2).astype(np.float64) / 32768
    tracks = [np.fromfile(p, dtype="<i2").astype(np.int64) for p in sys.argv[2:]]
    mix = np.zeros(max(len(t) for t in tracks), dtype=np.int64)
    for t in tracks:
        mix[:len(t)] += t
    mix = np.clip(mix, -32767, 32767).astype(np.float64) / 32768
    heard = np.flatnonzero(np.any(out != 0, axis=1))
    if len(heard) == 0:
        print("the WAV is silent")
        return 1
    start = heard[0] - np.flatnonzero(mix)[0]
    if start < 0 or start + len(mix) > len(out):
        print(f"the mix does not fit the WAV (start {start}, {len(mix)} of {len(out)} frames)")
        return 1
    for c in range(2):
        diff = np.abs(out[start:start + len(mix), c] - mix)
        if diff.max() > 1e-4:
            i = int(np.argmax(diff > 1e-4))
            print(f"channel {c} frame {i}: {out[start + i, c]} != {mix[i]}")
            return 1
    if np.abs(out[start + len(mix):]).max(initial=0) != 0:
        print("sound after the mix")
        return 1
    print(f"sync group mix ok {len(mix)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
