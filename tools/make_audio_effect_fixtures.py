#!/usr/bin/python3
"""Expected outputs of the engine's audio effects, made outside the engine.

Writes tests/fixtures/audio/effects.txt: every effect type with its default
parameters at 48 kHz on an impulse, a step and a 1 kHz sine, eight channels of
different amplitude (the compressor, which takes its level from all channels
at once, for each channel count from 1 to 8).

The references:
- the bitcrusher, delay, gain, tremolo, compressor and reverb as float32
  numpy code of their algorithms, with fused multiply-adds where the engine
  fuses them (the product taken exactly in float64, the sum rounded once);
- the biquad filters and the equaliser as a float32 version of their kernel
  (direct form I, a chain of fused multiply-adds) on the coefficients
  computed in float32, checked against two peers that filter in float64:
  scipy.signal.lfilter and sox's biquad effect. The standalone filters agree
  with both within 1e-5. The equaliser's 10 Hz low cut has poles so close to
  1 that float32 arithmetic drifts from float64 by up to about 2e-2 on a
  step, so there the peers only bound the drift and the float32 version is
  the reference.

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy, sox):
    tools/make_audio_effect_fixtures.py [output]
"""

import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.signal import lfilter

f32 = np.float32
RATE = 48000
CHANNELS = 8
SIGNALS = ("impulse", "step", "sine")
AMPLITUDES = np.array([(8 - c) / 16 for c in range(CHANNELS)], dtype=f32)


def bits(pattern):
    return np.frombuffer(np.uint32(pattern).tobytes(), dtype=f32)[0]


SMOOTH_A = bits(0x3CD3AEE0)
SMOOTH_B = bits(0x3F796289)
REVERB_INPUT = bits(0x3C75C28F)


def fma(a, b, c):
    """a x b + c rounded once to float32 (the product is exact in float64)."""
    return (np.float64(a) * np.float64(b) + np.float64(c)).astype(f32) if isinstance(a, np.ndarray) or isinstance(
        b, np.ndarray) or isinstance(c, np.ndarray) else f32(np.float64(a) * np.float64(b) + np.float64(c))


def clamp(x, lo, hi):
    return np.minimum(np.maximum(x, f32(lo)), f32(hi)).astype(f32)


class Smoothed:
    def __init__(self, value):
        self.target = f32(value)
        self.current = f32(value)

    def advance(self):
        self.current = fma(self.target, SMOOTH_A, f32(self.current * SMOOTH_B))
        return self.current


# ---- inputs ----------------------------------------------------------------------------

def sine_period():
    """One period (48 frames) of the 1 kHz sine, channel c shifted by c x pi / 8."""
    table = np.zeros((48, CHANNELS), dtype=f32)
    for f in range(48):
        for c in range(CHANNELS):
            table[f, c] = f32(float(AMPLITUDES[c]) * math.sin(2 * math.pi * 1000 * f / RATE + c * math.pi / 8))
    return table


def make_input(signal, frames, sine):
    x = np.zeros((frames, CHANNELS), dtype=f32)
    if signal == "impulse":
        x[0, :] = AMPLITUDES
    elif signal == "step":
        x[:, :] = AMPLITUDES
    else:
        for f in range(frames):
            x[f, :] = sine[f % 48]
    return x


# ---- the simple effects ----------------------------------------------------------------

def bitcrusher(x, gain=1.0, factor=20, resolution=8, mix=0.8):
    y = x.copy()
    g = Smoothed(gain)
    mix = f32(mix)
    levels = 1 << (resolution - 1)
    held = np.zeros(x.shape[1], dtype=f32)
    counter = 0
    for f in range(x.shape[0]):
        gv = g.advance()
        s = x[f]
        v = clamp(f32(gv) * s, -1, 1) if counter == 0 else held
        q = np.where(v > 0, f32(levels - 1), f32(levels)).astype(f32)
        p = (v * q).astype(f32).astype(np.float64)
        n = np.sign(p) * np.floor(np.abs(p) + 0.5)
        held = (n.astype(f32) / q).astype(f32)
        y[f] = (s * f32(f32(1) - mix) + held * mix).astype(f32)
        counter = (counter + 1) % factor
    return y


def delay(x, time=0.2, feedback=0.5, mix=0.35):
    frames, channels = x.shape
    line_frames = int(RATE * 5 + 1)
    line = np.zeros((line_frames, channels), dtype=f32)
    time, feedback, wet = f32(time), f32(feedback), f32(mix)
    d = f32(time * f32(RATE))
    n = int(d)
    frac = f32(d - f32(n))
    pos = 0
    y = x.copy()
    for f in range(frames):
        s = x[f]
        a = line[(pos - n) % line_frames]
        b = line[(pos - n - 1) % line_frames]
        delayed = (a + ((b - a) * frac).astype(f32)).astype(f32)
        pos = (pos + 1) % line_frames
        line[pos] = (s + (delayed * feedback).astype(f32)).astype(f32)
        y[f] = ((f32(1) - wet) * s + (wet * delayed).astype(f32)).astype(f32)
    return y


def gain(x, value=0.5):
    g = Smoothed(value)
    y = x.copy()
    for f in range(x.shape[0]):
        y[f] = (x[f] * g.advance()).astype(f32)
    return y


def wavetable(shape):
    table = np.zeros(512, dtype=f32)
    for i in range(512):
        xi = f32(f32(i) / f32(512))
        if shape == 0:
            table[i] = f32(1) - xi
        elif shape == 1:
            table[i] = xi
        elif shape == 3:
            table[i] = f32(0) if xi < 0.5 else f32(1)
        elif shape == 4:
            table[i] = f32(2) * xi if xi < 0.5 else f32(2) - f32(2) * xi
        else:
            raise ValueError("the raised sine is not part of the defaults")
    return table


def tremolo(x, rate=5.0, intensity=1.0, offset=0.0, shape=0):
    channels = x.shape[1]
    table = wavetable(shape)
    increment = f32(f32(rate) / f32(RATE))
    phase = [f32(0)] * channels
    for c in range(1, channels, 2):
        phase[c] = f32(phase[c] + f32(f32(offset) - f32(0)))
    level = Smoothed(intensity)
    y = x.copy()
    for f in range(x.shape[0]):
        i_value = level.advance()
        for c in range(channels):
            t = f32(clamp(phase[c], 0, 1) * f32(512))
            i = int(t)
            fr = f32(t - f32(i))
            i0 = i - 512 if i > 511 else i
            i1 = i - 511 if i > 510 else i + 1
            lv = f32(table[i0] + f32(f32(table[i1] - table[i0]) * fr))
            p = f32(phase[c] + increment)
            while p >= 1:
                p = f32(p - f32(1))
            phase[c] = p
            s = x[f, c]
            y[f, c] = f32(f32(f32(1) - i_value) * s) + f32(i_value * f32(lv * s))
    return y


def lin_to_db(v):
    return -math.inf if v == 0 else 20.0 * math.log10(v)


def follower_coefficient(rate, seconds):
    frames = f32(f32(rate) * f32(seconds))
    return f32(math.exp(float(f32(f32(-1) / frames)))) if frames > 0 else f32(0)


def compressor(x, ingain=1.0, threshold=0.125, ratio=4.0, attack=0.05, release=0.25, outgain=1.0):
    channels = x.shape[1]
    gi, go = Smoothed(ingain), Smoothed(outgain)
    thr = f32(lin_to_db(float(f32(threshold))))
    ratio = f32(ratio)
    k_attack = follower_coefficient(RATE, attack)
    k_release = follower_coefficient(RATE, release)
    env = f32(0)
    y = x.copy()
    for f in range(x.shape[0]):
        g = gi.advance()
        xs = (x[f] * g).astype(f32)
        peak = float(np.max(np.abs(xs))) if channels else 0.0
        level = f32(lin_to_db(peak))
        over = f32(level - thr)
        over = over if over > 0 else f32(0)
        k = k_attack if over > env else k_release
        env = f32(over + f32(k * f32(env - over)))
        rdb = f32(f32(env / ratio) - env)
        reduction = f32(1) if rdb == 0 else f32(10.0 ** (float(rdb) / 20.0))
        o = go.advance()
        y[f] = (o * (xs * reduction).astype(f32)).astype(f32)
    return y


def reverb(x, size=0.7, damp=0.1, mix=0.35):
    frames, channels = x.shape
    room = fma(clamp(f32(size), 0, 1), f32(0.280000001), f32(0.699999988))
    feedback = clamp(room, 0, 1)
    damp1 = clamp(f32(clamp(f32(damp), 0, 1) * f32(0.4)), 0, 1)
    damp2 = f32(f32(1) - damp1)
    wet = f32(mix)
    even_combs = (1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617)
    even_allpasses = (556, 441, 341, 225)
    y = x.copy()
    # Channels of one parity share their delay lengths and their indices, so
    # they run side by side.
    for parity in (0, 1):
        cols = list(range(parity, channels, 2))
        if not cols:
            continue
        combs = [[np.zeros((n + 23 * parity, len(cols)), dtype=f32), 0] for n in even_combs]
        stores = [np.zeros(len(cols), dtype=f32) for _ in even_combs]
        allpasses = [[np.zeros((n + 23 * parity, len(cols)), dtype=f32), 0] for n in even_allpasses]
        for f in range(frames):
            s = x[f, cols]
            inp = (s * REVERB_INPUT).astype(f32)
            v = np.zeros(len(cols), dtype=f32)
            for k, comb in enumerate(combs):
                buf, idx = comb
                out = buf[idx].copy()
                stores[k] = fma(stores[k], damp1, (out * damp2).astype(f32))
                buf[idx] = fma(stores[k], feedback, inp)
                comb[1] = (idx + 1) % buf.shape[0]
                v = (v + out).astype(f32)
            for ap in allpasses:
                buf, idx = ap
                bo = buf[idx].copy()
                buf[idx] = (v + (bo * f32(0.5)).astype(f32)).astype(f32)
                ap[1] = (idx + 1) % buf.shape[0]
                v = (bo - v).astype(f32)
            y[f, cols] = ((wet * v).astype(f32) + ((f32(1) - wet) * s).astype(f32)).astype(f32)
    return y


# ---- biquads -----------------------------------------------------------------------------

def coefficients(kind, freq, q, gain_value=1.0, rate=RATE):
    freq = clamp(f32(freq), 10, min(rate * 0.5, 20000))
    q = clamp(f32(q), 1, 100)
    gain_value = f32(gain_value)
    w0 = f32(f32(freq * f32(6.28318548)) / f32(rate))
    sn = f32(math.sin(float(w0)))
    cs = f32(math.cos(float(w0)))
    alpha = f32(sn / f32(f32(2) * q))
    one, two = f32(1), f32(2)
    if kind == "hpf":
        a0 = one + alpha
        b0 = f32(f32((cs + one) * f32(0.5)) / a0)
        return [b0, f32((-one - cs) / a0), b0], [f32((cs * -two) / a0), f32((one - alpha) / a0)]
    if kind == "lpf":
        a0 = one + alpha
        b0 = f32(f32((one - cs) * f32(0.5)) / a0)
        return [b0, f32((one - cs) / a0), b0], [f32((cs * -two) / a0), f32((one - alpha) / a0)]
    A = f32(np.sqrt(gain_value))
    if kind == "peak":
        a0 = f32(one + f32(alpha / A))
        a1 = f32((cs * -two) / a0)
        return ([f32(f32(one + f32(alpha * A)) / a0), a1, f32(f32(one - f32(alpha * A)) / a0)],
                [a1, f32(f32(one - f32(alpha / A)) / a0)])
    s = f32(f32(two * f32(np.sqrt(A))) * alpha)
    ap, am = f32(A + one), f32(A - one)
    if kind == "loshelf":
        a0 = f32(f32(ap + f32(am * cs)) + s)
        return ([f32(f32(A * f32(f32(ap - f32(am * cs)) + s)) / a0),
                 f32(f32(f32(two * A) * f32(am - f32(ap * cs))) / a0),
                 f32(f32(A * f32(f32(ap - f32(am * cs)) - s)) / a0)],
                [f32(f32(-two * f32(am + f32(ap * cs))) / a0),
                 f32(f32(f32(ap + f32(am * cs)) - s) / a0)])
    if kind == "hishelf":
        a0 = f32(f32(ap - f32(am * cs)) + s)
        return ([f32(f32(A * f32(f32(ap + f32(am * cs)) + s)) / a0),
                 f32(f32(f32(-two * A) * f32(am + f32(ap * cs))) / a0),
                 f32(f32(A * f32(f32(ap + f32(am * cs)) - s)) / a0)],
                [f32(f32(two * f32(am - f32(ap * cs))) / a0),
                 f32(f32(f32(ap - f32(am * cs)) - s) / a0)])
    raise ValueError(kind)


# The standalone filters with their defaults, and the equaliser's bands as an
# equaliser struct without initialiser sets them.
FILTERS = {
    3: [("hpf", 1500, 1.5, 1.0)],
    4: [("lpf", 500, 1.5, 1.0)],
    7: [("peak", 1500, 1, 0.01)],
    8: [("hishelf", 5000, 1, 0.01)],
    9: [("loshelf", 500, 1, 0.01)],
    10: [("hpf", 10, 1, 1.0), ("loshelf", 200, 1, 10 ** (12 / 20)), ("peak", 500, 1, 10 ** (-24 / 20)),
         ("peak", 1000, 1, 1.0), ("peak", 2000, 1, 1.0), ("peak", 3000, 1, 1.0),
         ("hishelf", 5000, 1, 10 ** (18 / 20)), ("lpf", 20000, 1, 1.0)],
}


def df1_chain(x, bands):
    """The engine's kernel in float32: y = b1 x1, + b0 x, + b2 x2, - a1 y1,
    - a2 y2, each step a fused multiply-add."""
    y = x.copy()
    for band in bands:
        (b0, b1, b2), (a1, a2) = coefficients(*band)
        x1, x2, y1, y2 = (np.zeros(x.shape[1], dtype=f32) for _ in range(4))
        out = np.zeros_like(y)
        for f in range(y.shape[0]):
            xi = y[f]
            t = (b1 * x1).astype(f32)
            t = fma(b0, xi, t)
            t = fma(b2, x2, t)
            t = fma(-a1, y1, t)
            t = fma(-a2, y2, t)
            x2, x1, y2, y1 = x1, xi, y1, t
            out[f] = t
        y = out
    return y


def filter_chain(x, bands):
    y = x.astype(np.float64)
    for band in bands:
        b, a = coefficients(*band)
        y = lfilter(np.array(b, dtype=np.float64), np.array([1.0] + [float(v) for v in a]), y, axis=0)
    return y.astype(f32)


def sox_chain(x, bands):
    """The same chain through sox, one channel at a time, at 1/16 of the level
    (sox holds samples as 32-bit integers of full scale 1)."""
    out = np.zeros_like(x)
    with tempfile.TemporaryDirectory() as tmp:
        raw_in, raw_out = os.path.join(tmp, "in.f32"), os.path.join(tmp, "out.f32")
        for c in range(x.shape[1]):
            (x[:, c] / f32(16)).astype("<f4").tofile(raw_in)
            effects = []
            for band in bands:
                b, a = coefficients(*band)
                effects += ["biquad"] + ["%.17g" % v for v in b] + ["1"] + ["%.17g" % v for v in a]
            fmt = ["-t", "raw", "-e", "floating-point", "-b", "32", "-r", str(RATE), "-c", "1"]
            subprocess.run(["sox", "-D"] + fmt + [raw_in] + fmt + [raw_out] + effects, check=True)
            out[:, c] = np.fromfile(raw_out, dtype="<f4") * f32(16)
    return out


SIMPLE = {0: bitcrusher, 1: delay, 2: gain, 5: reverb, 6: tremolo, 11: compressor}
FRAMES = {1: 9728, 5: 1280}
WINDOWS = {1: (9590, 9620), 5: (1110, 1150)}


def kept_frames(effect, frames):
    lo, hi = WINDOWS.get(effect, (0, 0))
    return [f for f in range(frames) if f < 32 or f % 61 == 0 or lo <= f < hi]


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "tests", "fixtures", "audio", "effects.txt")
    sine = sine_period()
    lines = ["# Audio effects with their default parameters at 48 kHz; made by tools/make_audio_effect_fixtures.py.",
             "# sine: one period of the 1 kHz input, a row per frame, a column per channel.",
             "# case TYPE SIGNAL CHANNELS FRAMES: the output at some frames of a run of FRAMES frames, a row",
             "# per kept frame: the frame number, then one value per channel. The input of channel c is",
             "# (8 - c) / 16 at frame 0 (impulse), at every frame (step), or the sine column."]
    for row in sine:
        lines.append("sine " + " ".join("%.9g" % v for v in row))
    worst = {"sox": 0.0, "filters": 0.0, "equaliser": 0.0}
    for effect in range(12):
        frames = FRAMES.get(effect, 1024)
        for signal in SIGNALS:
            x = make_input(signal, frames, sine)
            counts = range(1, CHANNELS + 1) if effect == 11 else [CHANNELS]
            for channels in counts:
                xs = x[:, :channels]
                if effect in SIMPLE:
                    y = SIMPLE[effect](xs)
                else:
                    y = df1_chain(xs, FILTERS[effect])
                    exact = filter_chain(xs, FILTERS[effect])
                    peer = sox_chain(xs, FILTERS[effect])
                    worst["sox"] = max(worst["sox"], float(np.max(np.abs(peer - exact))))
                    kind = "equaliser" if effect == 10 else "filters"
                    worst[kind] = max(worst[kind], float(np.max(np.abs(exact - y))))
                lines.append("case %d %s %d %d" % (effect, signal, channels, frames))
                for f in kept_frames(effect, frames):
                    lines.append("%d " % f + " ".join("%.7g" % v for v in y[f]))
    limits = {"sox": 1e-5, "filters": 1e-5, "equaliser": 2e-2}
    for peer, limit in limits.items():
        if worst[peer] > limit:
            sys.exit("%s: float32 and float64 filtering differ by %g" % (peer, worst[peer]))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")
    print("wrote %s; sox and lfilter within %.2g of each other; float32 within %.2g of lfilter for the"
          " filters, %.2g for the equaliser" % (path, worst["sox"], worst["filters"], worst["equaliser"]))


if __name__ == "__main__":
    main()
