"""A plain-Python model of the runner's colour quantiser (the floating-point
neural-net quantiser with three reserved neurons: black, white and the first
sampled pixel). It follows the same steps in the same double-precision order,
so palettes and indices must match the engine's exactly.

quantise(pixels, sample_factor=30) -> (palette, lookup) where pixels are
(r, g, b) tuples, palette a list of 256 (r, g, b) in the sorted order and
lookup(r, g, b) the palette index of a colour."""

import sys

NET_SIZE = 256
SPECIALS = 3
BACKGROUND = 2
CUT_NET_SIZE = NET_SIZE - SPECIALS
MAX_NET_POS = NET_SIZE - 1
LEARN_CYCLES = 100
RADIUS_BIAS_SHIFT = 6
INIT_BIAS_RADIUS = 32 << RADIUS_BIAS_SHIFT
RADIUS_DEC = 30
INIT_ALPHA = 1 << 10
GAMMA = 1024.0
BETA = 1.0 / 1024.0
BETA_GAMMA = BETA * GAMMA
PRIMES = (499, 491, 487, 503)


def quantise(pixels, sample_factor=30):
    n = len(pixels)
    if n < 503:
        raise ValueError("Gif too small")
    net = [[0.0, 0.0, 0.0] for _ in range(NET_SIZE)]  # blue, green, red
    net[1] = [255.0, 255.0, 255.0]
    bias = [0.0] * NET_SIZE
    freq = [1.0 / NET_SIZE] * NET_SIZE
    for i in range(SPECIALS, NET_SIZE):
        grey = (255.0 * (i - SPECIALS)) / CUT_NET_SIZE
        net[i] = [grey, grey, grey]

    def alter(a, i, b, g, r):
        p = net[i]
        p[0] -= a * (p[0] - b)
        p[1] -= a * (p[1] - g)
        p[2] -= a * (p[2] - r)

    def contest(b, g, r):
        best_d = sys.float_info.max
        best_bd = sys.float_info.max
        best_pos = best_bpos = SPECIALS
        for i in range(SPECIALS, NET_SIZE):
            p = net[i]
            d = abs(p[0] - b) + abs(p[1] - g) + abs(p[2] - r)
            if d < best_d:
                best_d, best_pos = d, i
            bd = d - bias[i]
            if bd < best_bd:
                best_bd, best_bpos = bd, i
            freq[i] -= BETA * freq[i]
            bias[i] += BETA_GAMMA * freq[i]
        freq[best_pos] += BETA
        bias[best_pos] -= BETA_GAMMA
        return best_bpos

    alpha_dec = 30 + (sample_factor - 1) // 3
    samples = n // sample_factor
    delta = samples // LEARN_CYCLES
    alpha = INIT_ALPHA
    bias_radius = INIT_BIAS_RADIUS
    rad = bias_radius >> RADIUS_BIAS_SHIFT
    if rad <= 1:
        rad = 0
    step = PRIMES[3]
    for prime in PRIMES[:3]:
        if n % prime != 0:
            step = prime
            break
    pos = 0
    i = 0
    while i < samples:
        r, g, b = pixels[pos]
        b, g, r = float(b), float(g), float(r)
        if i == 0:
            net[BACKGROUND] = [b, g, r]
        j = -1
        for s in range(SPECIALS):
            if net[s][0] == b and net[s][1] == g and net[s][2] == r:
                j = s
                break
        if j < 0:
            j = contest(b, g, r)
        if j >= SPECIALS:
            a = float(alpha) / INIT_ALPHA
            alter(a, j, b, g, r)
            if rad > 0:
                lo = max(j - rad, SPECIALS - 1)
                hi = min(j + rad, NET_SIZE)
                up, down, q = j + 1, j - 1, 0
                r2 = rad * rad
                while up < hi or down > lo:
                    aa = (a * float(r2 - q * q)) / float(r2)
                    q += 1
                    if up < hi:
                        alter(aa, up, b, g, r)
                        up += 1
                    if down > lo:
                        alter(aa, down, b, g, r)
                        down -= 1
        pos = (pos + step) % n
        i += 1
        if delta > 0 and i % delta == 0:
            alpha -= alpha // alpha_dec
            bias_radius -= bias_radius // RADIUS_DEC
            rad = bias_radius >> RADIUS_BIAS_SHIFT
            if rad <= 1:
                rad = 0

    cmap = []
    for k in range(NET_SIZE):
        row = [min(255, max(0, int(0.5 + c))) for c in net[k]]
        cmap.append(row + [k])
    index = [0] * 256
    previous, start = 0, 0
    for i in range(NET_SIZE):
        small_pos, small_val = i, cmap[i][1]
        for j in range(i + 1, NET_SIZE):
            if cmap[j][1] < small_val:
                small_pos, small_val = j, cmap[j][1]
        cmap[i], cmap[small_pos] = cmap[small_pos], cmap[i]
        if small_val != previous:
            index[previous] = (start + i) >> 1
            for j in range(previous + 1, small_val):
                index[j] = i
            previous, start = small_val, i
    index[previous] = (start + MAX_NET_POS) >> 1
    for j in range(previous + 1, 256):
        index[j] = MAX_NET_POS

    def lookup(r, g, b):
        best_d, best = 1000, -1
        up = index[g]
        down = up - 1

        def consider(k, gd):
            nonlocal best_d, best
            if gd >= best_d:
                return False
            p = cmap[k]
            d = abs(gd) + abs(p[0] - b)
            if d < best_d:
                d += abs(p[2] - r)
                if d < best_d:
                    best_d, best = d, k
            return True

        while up < NET_SIZE or down >= 0:
            if up < NET_SIZE:
                up = up + 1 if consider(up, cmap[up][1] - g) else NET_SIZE
            if down >= 0:
                down = down - 1 if consider(down, g - cmap[down][1]) else -1
        return best

    palette = [(c[2], c[1], c[0]) for c in cmap]
    return palette, lookup
