#!/usr/bin/python3
"""Ogg Vorbis tracks for the sync-group tests, with oggdec's decode of each.

Writes tests/fixtures/audio/sync/ (oggenc over sox sines, NAME.raw is
oggdec -R's signed 16-bit little-endian interleaved decode of NAME.ogg):
- a.ogg: 48 kHz mono, 0.5 s of 440 Hz at sox volume 0.6;
- b.ogg: 48 kHz mono, 0.3 s of 660 Hz at sox volume 0.6 (with a.ogg the
  sum goes past full scale, so the group's mix clamps);
- stereo.ogg: 48 kHz stereo, 0.1 s (a channel-count mismatch for a and b);
- rate.ogg: 44.1 kHz mono, 0.1 s of 330 Hz (a sample-rate mismatch).

Run with Debian's /usr/bin/python3 (needs sox and vorbis-tools):
    tools/make_sync_group_fixtures.py [output folder]
"""

import os
import subprocess
import sys
import tempfile

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "audio", "sync")
os.makedirs(OUT, exist_ok=True)
TMP = tempfile.mkdtemp()


def ogg(name, rate, channels, seconds, synth):
    wav = os.path.join(TMP, name + ".wav")
    subprocess.run(["sox", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", wav, "synth", str(seconds),
                    *synth.split()], check=True)
    out = os.path.join(OUT, name + ".ogg")
    subprocess.run(["oggenc", "-Q", "-q", "2", "-o", out, wav], check=True)
    subprocess.run(["oggdec", "-Q", "-R", "-o", os.path.join(OUT, name + ".raw"), out], check=True)


ogg("a", 48000, 1, 0.5, "sine 440 vol 0.6")
ogg("b", 48000, 1, 0.3, "sine 660 vol 0.6")
ogg("stereo", 48000, 2, 0.1, "sine 440 sine 550")
ogg("rate", 44100, 1, 0.1, "sine 330")
