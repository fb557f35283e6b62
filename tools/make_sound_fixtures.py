#!/usr/bin/python3
"""Sound images for the decoding tests, with their expected contents.

Writes tests/fixtures/audio/sound/:
- WAV images made by sox (8 and 16 bits, mono and stereo) and variants
  edited here: an odd-length LIST chunk, a zero-length chunk, "data" before
  "fmt ", 24-bit, float, extensible, and a "data" chunk cut short.
  wav_expected.txt has one line per image: "NAME none" when the reader must
  give no buffer, else "NAME BITS CHANNELS RATE FRAMES", with the frames as
  Python's wave module reads them in NAME.frames (whole frames only).
- Ogg Vorbis images made by oggenc from sox sines (mono and stereo, several
  rates, a long sweep for streaming) with oggdec -R's decode in NAME.raw
  (signed 16-bit little-endian interleaved), and truncated.ogg, the long
  sweep cut short.

Run with Debian's /usr/bin/python3 (needs sox and vorbis-tools):
    tools/make_sound_fixtures.py [output folder]
"""

import os
import struct
import subprocess
import sys
import tempfile
import wave

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "audio", "sound")
os.makedirs(OUT, exist_ok=True)
TMP = tempfile.mkdtemp()


def sox(name, *args):
    path = os.path.join(TMP, name)
    subprocess.run(["sox", "-n", *args[:-1], path, *args[-1].split()], check=True)
    return open(path, "rb").read()


def chunks(image):
    """The chunks of a RIFF image: [(id, body)]."""
    out, at = [], 12
    while at + 8 <= len(image):
        cid, n = image[at:at + 4], struct.unpack("<I", image[at + 4:at + 8])[0]
        out.append((cid, image[at + 8:at + 8 + n]))
        at += 8 + n + (n & 1)
    return out


def riff(parts):
    body = b"WAVE"
    for cid, data in parts:
        body += cid + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")
    return b"RIFF" + struct.pack("<I", len(body)) + body


def canonical(image):
    """fmt and data only, 16-byte fmt body."""
    c = dict(chunks(image))
    return [(b"fmt ", c[b"fmt "][:16]), (b"data", c[b"data"])]


expected = []


def put_wav(name, image, none=False):
    open(os.path.join(OUT, name + ".wav"), "wb").write(image)
    if none:
        expected.append(f"{name} none")
        return
    path = os.path.join(TMP, name + ".wav")
    open(path, "wb").write(image)
    with wave.open(path) as w:
        frames = w.readframes(1 << 30)
        size = w.getsampwidth() * w.getnchannels()
        frames = frames[:len(frames) // size * size]
        expected.append(f"{name} {w.getsampwidth() * 8} {w.getnchannels()} {w.getframerate()} {len(frames) // size}")
    open(os.path.join(OUT, name + ".frames"), "wb").write(frames)


mono16 = canonical(sox("m16.wav", "-r", "8000", "-c", "1", "-b", "16", "synth 0.02 sine 437"))
stereo16 = canonical(sox("s16.wav", "-r", "11025", "-c", "2", "-b", "16", "synth 0.02 sine 440 sine 660"))
mono8 = canonical(sox("m8.wav", "-r", "8000", "-c", "1", "-b", "8", "-e", "unsigned", "synth 0.02 sine 440"))
stereo8 = canonical(sox("s8.wav", "-r", "22050", "-c", "2", "-b", "8", "-e", "unsigned", "synth 0.01 sine 300 sine 500"))
put_wav("pcm16_mono", riff(mono16))
put_wav("pcm16_stereo", riff(stereo16))
put_wav("pcm8_mono", riff(mono8))
put_wav("pcm8_stereo", riff(stereo8))
put_wav("list_chunk", riff([mono16[0], (b"LIST", b"INFOa"), mono16[1]]))
put_wav("zero_chunk", riff([(b"junk", b""), mono16[0], (b"fact", b""), mono16[1]]))
put_wav("data_first", riff([mono16[1], mono16[0]]), none=True)
put_wav("pcm24", sox("p24.wav", "-r", "8000", "-c", "1", "-b", "24", "synth 0.01 sine 440"), none=True)
put_wav("float", sox("f32.wav", "-r", "8000", "-c", "1", "-b", "32", "-e", "floating-point", "synth 0.01 sine 440"),
        none=True)
ext_fmt = struct.pack("<HHIIHHHHI", 0xFFFE, 2, 11025, 11025 * 4, 4, 16, 22, 16, 3) + \
    bytes.fromhex("0100000000001000800000aa00389b71")
put_wav("extensible", riff([(b"fmt ", ext_fmt), stereo16[1]]), none=True)
whole = riff(stereo16)
put_wav("truncated", whole[:len(whole) - 7])
open(os.path.join(OUT, "wav_expected.txt"), "w").write("\n".join(expected) + "\n")


def ogg(name, rate, channels, seconds, synth):
    src = sox(name + ".wav", "-r", str(rate), "-c", str(channels), "-b", "16", f"synth {seconds} {synth}")
    wav = os.path.join(TMP, name + ".wav")
    out = os.path.join(OUT, name + ".ogg")
    subprocess.run(["oggenc", "-Q", "-q", "0", "-o", out, wav], check=True)
    subprocess.run(["oggdec", "-Q", "-R", "-o", os.path.join(OUT, name + ".raw"), out], check=True)
    return open(out, "rb").read()


ogg("mono_22k", 22050, 1, 0.3, "sine 437")
ogg("stereo_44k", 44100, 2, 0.25, "sine 440 sine 550")
ogg("stereo_8k", 8000, 2, 0.5, "sine 300 sine 700")
ogg("long_mono", 16000, 1, 2.2, "sine 200-2000")


def pages(image):
    out, at = [], 0
    while at < len(image):
        n = image[at + 26]
        size = 27 + n + sum(image[at + 27:at + 27 + n])
        out.append(image[at:at + size])
        at += size
    return out


# Noise fills several pages: cut inside the last one (truncated.ogg) and
# with a middle page gone (gapped.ogg), each with oggdec's decode of it.
noise = sox("noise.wav", "-r", "8000", "-c", "1", "-b", "16", "synth 3 whitenoise vol 0.5")
subprocess.run(["oggenc", "-Q", "-q", "6", "-o", os.path.join(TMP, "noise.ogg"), os.path.join(TMP, "noise.wav")],
               check=True)
noise_pages = pages(open(os.path.join(TMP, "noise.ogg"), "rb").read())
assert len(noise_pages) >= 5, len(noise_pages)
whole = b"".join(noise_pages)
for name, image in (("truncated", whole[:len(whole) - len(noise_pages[-1]) // 2]),
                    ("gapped", b"".join(noise_pages[:3] + noise_pages[4:]))):
    out = os.path.join(OUT, name + ".ogg")
    open(out, "wb").write(image)
    subprocess.run(["oggdec", "-Q", "-R", "-o", os.path.join(OUT, name + ".raw"), out], check=False)
