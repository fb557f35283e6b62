#!/usr/bin/python3
"""Makes the video player's test clips and their references with ffmpeg.

Usage: make_video_clips.py OUTDIR

Clips (ffmpeg's testsrc pattern with a red square in the top-left corner, so
the first pixel is known to be red):
  720.mp4      1280 x 720, 30 fps, 1 s, H.264, no sound
  odd.mkv      161 x 97, 10 fps, 1 s, FFV1 (lossless), no sound
  sound.mkv    64 x 48, 10 fps, 1 s, FFV1 with a 16-bit PCM stereo sine at 48000 Hz
  aac.mp4      64 x 48, 10 fps, 1 s, H.264 with an AAC sine at 44100 Hz
  short.mp4    160 x 90, 10 fps, 0.5 s, H.264 (the launch video)
  truncated.mp4  the first 3000 bytes of 720.mp4
References, from ffmpeg's own decode:
  <clip>.frame<N>.rgba  picture N as PIL reads ffmpeg's PNG of it (raw RGBA)
  <clip>.s16            the sound as 16-bit interleaved samples (sound.mkv, aac.mp4)
"""
import os
import subprocess
import sys

from PIL import Image

FFMPEG = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"]


def run(args):
    subprocess.run(FFMPEG + args, check=True)


def frame(clip, out, n):
    png = os.path.join(out, f"{clip}.frame{n}.png")
    run(["-i", os.path.join(out, clip), "-vf", f"select=eq(n\\,{n})", "-vframes", "1", png])
    with Image.open(png) as image:
        data = image.convert("RGBA").tobytes()
    with open(os.path.join(out, f"{clip}.frame{n}.rgba"), "wb") as f:
        f.write(data)
    os.remove(png)


RED = ["-vf", "drawbox=x=0:y=0:w=16:h=16:color=red:t=fill"]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)
    run(["-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30:duration=1", *RED, "-c:v", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p", p("720.mp4")])
    run(["-f", "lavfi", "-i", "testsrc=size=161x97:rate=10:duration=1", *RED, "-c:v", "ffv1", "-pix_fmt", "yuv444p",
         p("odd.mkv")])
    run(["-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "2", *RED, "-c:v", "ffv1", "-pix_fmt",
         "yuv444p", "-c:a", "pcm_s16le", "-shortest", p("sound.mkv")])
    run(["-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=44100:duration=1", *RED, "-c:v", "libx264", "-preset", "ultrafast",
         "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", p("aac.mp4")])
    run(["-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=0.5", *RED, "-c:v", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p", p("short.mp4")])
    with open(p("720.mp4"), "rb") as f:
        head = f.read(3000)
    with open(p("truncated.mp4"), "wb") as f:
        f.write(head)
    frame("720.mp4", out, 0)
    frame("720.mp4", out, 15)
    frame("odd.mkv", out, 0)
    frame("short.mp4", out, 0)
    for clip in ("sound.mkv", "aac.mp4"):
        run(["-i", p(clip), "-vn", "-f", "s16le", "-acodec", "pcm_s16le", p(clip + ".s16")])


if __name__ == "__main__":
    main()
