#!/usr/bin/python3
"""Makes the demo game's assets under games/demo/assets (run from the
repository root with Debian's /usr/bin/python3, which has PIL):

- page.png: one 96 x 16 texture page of six 16 x 16 cells: the ground's tile
  set (stone, tile 0, which tile maps leave empty; grass over earth; earth),
  the player, the falling gem and a cloud puff.
- pickup.wav, miss.wav: 16-bit mono 22.05 kHz tones, a rising chirp for a
  caught gem and a falling buzz for a missed one, from Python's wave module.

Everything is drawn from numbers here, so the output is the same on every run.
"""
import math
import os
import struct
import wave

from PIL import Image, ImageDraw

OUT = "games/demo/assets"
CELL = 16


def page():
    image = Image.new("RGBA", (6 * CELL, CELL), (0, 0, 0, 0))
    d = ImageDraw.Draw(image)
    # 0: stone
    d.rectangle([0, 0, 15, 15], fill=(110, 110, 120, 255))
    d.line([(0, 7), (15, 7)], fill=(80, 80, 90, 255))
    d.line([(7, 0), (7, 7)], fill=(80, 80, 90, 255))
    d.line([(11, 8), (11, 15)], fill=(80, 80, 90, 255))
    # 1: grass over earth
    d.rectangle([16, 0, 31, 15], fill=(120, 80, 40, 255))
    d.rectangle([16, 0, 31, 4], fill=(60, 170, 60, 255))
    for x in range(16, 32, 4):
        d.point([(x + 1, 5), (x + 2, 6)], fill=(60, 170, 60, 255))
    # 2: earth with pebbles
    d.rectangle([32, 0, 47, 15], fill=(120, 80, 40, 255))
    for x, y in ((35, 3), (42, 7), (37, 11), (45, 13)):
        d.rectangle([x, y, x + 1, y + 1], fill=(90, 60, 30, 255))
    # 3: the player, a round-headed figure with a basket
    d.rectangle([52, 6, 59, 13], fill=(40, 90, 200, 255))
    d.ellipse([52, 0, 59, 6], fill=(250, 210, 170, 255))
    d.rectangle([48, 10, 63, 15], fill=(170, 120, 50, 255))
    d.point([(54, 3), (57, 3)], fill=(0, 0, 0, 255))
    # 4: the gem
    d.polygon([(72, 1), (78, 6), (72, 15), (66, 6)], fill=(230, 40, 80, 255))
    d.polygon([(72, 1), (75, 6), (72, 10), (69, 6)], fill=(255, 150, 170, 255))
    # 5: a cloud puff
    d.ellipse([80, 4, 91, 15], fill=(255, 255, 255, 230))
    d.ellipse([85, 1, 95, 12], fill=(255, 255, 255, 230))
    image.save(os.path.join(OUT, "page.png"))


def tone(path, seconds, start_hz, end_hz, shape):
    rate = 22050
    count = int(rate * seconds)
    frames = bytearray()
    phase = 0.0
    for i in range(count):
        t = i / count
        phase += 2 * math.pi * (start_hz + (end_hz - start_hz) * t) / rate
        wave_value = math.sin(phase) if shape == "sine" else (1.0 if math.sin(phase) >= 0 else -1.0)
        envelope = min(1.0, i / 200) * (1.0 - t)
        frames += struct.pack("<h", int(12000 * envelope * wave_value))
    with wave.open(os.path.join(OUT, path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


def main():
    os.makedirs(OUT, exist_ok=True)
    page()
    tone("pickup.wav", 0.12, 660, 1320, "sine")
    tone("miss.wav", 0.25, 220, 110, "square")


if __name__ == "__main__":
    main()
