#!/usr/bin/env python3
"""Writes tests/fixtures/skeleton/pose_cases.txt: skeletons, attachments and
constraints with the poses a float32 numpy model of the posing arithmetic
gives them; tests/skeleton/spine_pose_test.cpp builds the same records in C++
and compares within float32 rounding.

Blocks, one record a line, numbers as text:
    case NAME YDOWN SKX SKY SKSX SKSY        a skeleton
    bone PARENT MODE LENGTH X Y ROT SX SY SHX SHY
    ik ORDER TARGET MIX BEND COMPRESS STRETCH UNIFORM SOFTNESS N BONE...
    tc ORDER TARGET LOCAL RELATIVE MR MX MY MSX MSY MSHY OR OX OY OSX OSY OSHY N BONE...
    world I A B C D WX WY                    expected, after the update
    applied I AX AY AROT ASX ASY ASHX ASHY   expected recovery from the world transform
    end
    region X Y SX SY ROT W H POX POY PW PH FW FH | A B C D WX WY | U V U2 V2 DEG
    expect OFFSET*8 WORLD*8 UVS*8
    meshuv ROT U0 V0 U1 V1 POX POY PW PH FW FH N LOCAL... | EXPECT...
    weighted NB (A B C D WX WY)*NB | NBONES BONES... | NV VERTS... | ND DEFORM... | START COUNT | EXPECT...
Run from the repository root with Debian's /usr/bin/python3 (numpy); the
output is committed."""
import random

import numpy as np

OUT = "tests/fixtures/skeleton/pose_cases.txt"
# The mode-2 fallback case has a parent of determinant 0: its recovered
# transform is NaN, which the test skips.
np.seterr(divide="ignore", invalid="ignore")
f = np.float32
DEG_RAD = f(0.017453292)
RAD_DEG = f(57.295776)
HALF_PI = f(1.5707964)
PI = f(3.1415927)
PI2 = f(6.2831855)


def cosd(d): return np.cos(f(d) * DEG_RAD)
def sind(d): return np.sin(f(d) * DEG_RAD)
def atan2d(y, x): return np.arctan2(f(y), f(x)) * RAD_DEG
def wrap_rad(r): return r - PI2 if r > PI else (r + PI2 if r < -PI else r)
def wrap_deg(r): return r - f(360) if r > 180 else (r + f(360) if r < -180 else r)


class Bone:
    def __init__(self, sk, parent, mode, length, local):
        self.sk, self.parent, self.mode, self.length = sk, parent, mode, f(length)
        self.local = [f(v) for v in local]
        self.a = self.b = self.c = self.d = self.wx = self.wy = f(0)
        self.applied = list(self.local)

    def frame(self):
        p = self.parent
        if p: return p.a, p.b, p.c, p.d, p.wx, p.wy
        return self.sk.sx, f(0), f(0), self.sk.signed_sy(), self.sk.x, self.sk.y

    def update_with(self, x, y, rot, scx, scy, shx, shy):
        x, y, rot, scx, scy, shx, shy = [f(v) for v in (x, y, rot, scx, scy, shx, shy)]
        self.applied = [x, y, rot, scx, scy, shx, shy]
        sk = self.sk
        sx, sy = sk.sx, sk.signed_sy()
        rx, ry = rot + shx, rot + f(90) + shy
        if self.parent is None:
            self.a, self.b = cosd(rx) * scx * sx, cosd(ry) * scy * sx
            self.c, self.d = sind(rx) * scx * sy, sind(ry) * scy * sy
            self.wx, self.wy = x * sx + sk.x, y * sy + sk.y
            return
        p = self.parent
        pa, pb, pc, pd = p.a, p.b, p.c, p.d
        self.wx = pa * x + pb * y + p.wx
        self.wy = pc * x + pd * y + p.wy
        m = self.mode
        if m == 0:
            la, lb, lc, ld = cosd(rx) * scx, cosd(ry) * scy, sind(rx) * scx, sind(ry) * scy
            self.a, self.b = pa * la + pb * lc, pa * lb + pb * ld
            self.c, self.d = pc * la + pd * lc, pc * lb + pd * ld
            return
        if m == 1:
            self.a, self.b, self.c, self.d = cosd(rx) * scx, cosd(ry) * scy, sind(rx) * scx, sind(ry) * scy
        elif m == 2:
            s = pa * pa + pc * pc
            if s > f(0.0001):
                s = abs(pa * pd - pb * pc) / s
                pa = pa / sk.sx
                pc = pc / sk.sy
                pb = pc * s
                pd = pa * s
                prx = atan2d(pc, pa)
            else:
                pa = pc = f(0)
                prx = f(90) - atan2d(pd, pb)
            rx2, ry2 = rot + shx - prx, rot + shy - prx + f(90)
            la, lb, lc, ld = cosd(rx2) * scx, cosd(ry2) * scy, sind(rx2) * scx, sind(ry2) * scy
            self.a, self.b = pa * la - pb * lc, pa * lb - pb * ld
            self.c, self.d = pc * la + pd * lc, pc * lb + pd * ld
        else:
            cs, sn = cosd(rot), sind(rot)
            za = (pa * cs + pb * sn) / sx
            zc = (pc * cs + pd * sn) / sy
            s = np.sqrt(za * za + zc * zc)
            if s > f(0.00001): s = f(1) / s
            za, zc = za * s, zc * s
            s = np.sqrt(za * za + zc * zc)
            if m == 3 and ((pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0))): s = -s
            r = HALF_PI + np.arctan2(zc, za)
            zb, zd = np.cos(r) * s, np.sin(r) * s
            la, lb = cosd(shx) * scx, cosd(f(90) + shy) * scy
            lc, ld = sind(shx) * scx, sind(f(90) + shy) * scy
            self.a, self.b = za * la + zb * lc, za * lb + zb * ld
            self.c, self.d = zc * la + zd * lc, zc * lb + zd * ld
        self.a, self.b, self.c, self.d = self.a * sx, self.b * sx, self.c * sy, self.d * sy

    def update(self): self.update_with(*self.applied)

    def recover(self):
        if self.parent is None:
            a, b, c, d = self.a, self.b, self.c, self.d
            return [self.wx - self.sk.x, self.wy - self.sk.y, atan2d(c, a), np.sqrt(a * a + c * c),
                    np.sqrt(b * b + d * d), f(0), atan2d(a * b + c * d, a * d - b * c)]
        p = self.parent
        pa, pb, pc, pd = p.a, p.b, p.c, p.d
        pid = f(1) / (pa * pd - pb * pc)
        dx, dy = self.wx - p.wx, self.wy - p.wy
        ax, ay = dx * pd * pid - dy * pb * pid, dy * pa * pid - dx * pc * pid
        ia, ib, ic, id_ = pid * pd, pid * pb, pid * pc, pid * pa
        ra, rb = ia * self.a - ib * self.c, ia * self.b - ib * self.d
        rc, rd = id_ * self.c - ic * self.a, id_ * self.d - ic * self.b
        asx = np.sqrt(ra * ra + rc * rc)
        if asx > f(0.0001):
            det = ra * rd - rb * rc
            return [ax, ay, atan2d(rc, ra), asx, det / asx, f(0), atan2d(ra * rb + rc * rd, det)]
        return [ax, ay, f(90) - atan2d(rd, rb), f(0), np.sqrt(rb * rb + rd * rd), f(0), f(0)]

    def set_applied_from_world(self): self.applied = self.recover()

    def rotate(self, r):
        cs, sn = np.cos(r), np.sin(r)
        a, b, c, d = self.a, self.b, self.c, self.d
        self.a, self.b, self.c, self.d = cs * a - sn * c, cs * b - sn * d, sn * a + cs * c, sn * b + cs * d


class Skeleton:
    def __init__(self, ydown, x, y, sx, sy):
        self.ydown, self.x, self.y, self.sx, self.sy = ydown, f(x), f(y), f(sx), f(sy)
        self.bones = []

    def signed_sy(self): return -self.sy if self.ydown else self.sy


def apply_one(bone, tx_, ty_, compress, stretch, uniform, alpha):
    pa, pb, pc, pd, pwx, pwy = bone.frame()
    ax, ay, arot, asx, asy, ashx, ashy = bone.applied
    rot_ik = -ashx - arot
    if bone.mode == 1:
        tx, ty = tx_ - bone.wx, ty_ - bone.wy
    else:
        if bone.mode == 2:
            sk = bone.sk
            s = abs(pa * pd - pb * pc) / (pa * pa + pc * pc)
            sa, sc = pa / sk.sx, pc / sk.sy
            pb, pd = -sc * s * sk.sx, sa * s * sk.sy
            rot_ik += np.arctan2(sc, sa) * RAD_DEG
        x, y = tx_ - pwx, ty_ - pwy
        d = pa * pd - pb * pc
        tx, ty = (x * pd - y * pb) / d - ax, (y * pa - x * pc) / d - ay
    rot_ik += np.arctan2(ty, tx) * RAD_DEG
    if asx < 0: rot_ik += f(180)
    rot_ik = wrap_deg(rot_ik)
    sx, sy = asx, asy
    if compress or stretch:
        if bone.mode in (3, 4): tx, ty = tx_ - bone.wx, ty_ - bone.wy
        b = bone.length * sx
        dd = np.sqrt(tx * tx + ty * ty)
        if (compress and dd < b) or (stretch and dd > b and b > f(0.0001)):
            s = (dd / b - f(1)) * alpha + f(1)
            sx = sx * s
            if uniform: sy = sy * s
    bone.update_with(ax, ay, arot + rot_ik * alpha, sx, sy, ashx, ashy)


def apply_two(parent, child, tx_, ty_, bend, stretch, uniform, softness, alpha):
    px, py, prot, psx, psy = parent.applied[:5]
    sx, sy = psx, psy
    csx = child.applied[3]
    if psx < 0: psx, o1, s2 = -psx, 180, -1
    else: o1, s2 = 0, 1
    if psy < 0: psy, s2 = -psy, -s2
    if csx < 0: csx, o2 = -csx, 180
    else: o2 = 0
    cx = child.applied[0]
    u = abs(psx - psy) <= f(0.0001)
    if not u or stretch:
        cy = f(0)
        cwx, cwy = parent.a * cx + parent.wx, parent.c * cx + parent.wy
    else:
        cy = child.applied[1]
        cwx = parent.a * cx + parent.b * cy + parent.wx
        cwy = parent.c * cx + parent.d * cy + parent.wy
    a, b, c, d, ppx, ppy = parent.frame()
    id_ = f(1) / (a * d - b * c)
    x, y = cwx - ppx, cwy - ppy
    dx, dy = (x * d - y * b) * id_ - px, (y * a - x * c) * id_ - py
    l1 = np.sqrt(dx * dx + dy * dy)
    l2 = child.length * csx
    if l1 < f(0.0001):
        apply_one(parent, tx_, ty_, False, stretch, False, alpha)
        ca = child.applied
        child.update_with(cx, cy, 0, ca[3], ca[4], ca[5], ca[6])
        return
    x, y = tx_ - ppx, ty_ - ppy
    tx, ty = (x * d - y * b) * id_ - px, (y * a - x * c) * id_ - py
    dd = tx * tx + ty * ty
    if softness != 0:
        softness = softness * psx * (csx + f(1)) * f(0.5)
        td = np.sqrt(dd)
        sd = td - l1 - l2 * psx + softness
        if sd > 0:
            p = min(f(1), sd / (softness * f(2))) - f(1)
            p = (sd - softness * (f(1) - p * p)) / td
            tx, ty = tx - p * tx, ty - p * ty
            dd = tx * tx + ty * ty
    if u:
        l2 = l2 * psx
        cos = (dd - l1 * l1 - l2 * l2) / (l1 * l2 * f(2))
        if cos < -1: cos, a2 = f(-1), PI * f(bend)
        elif cos > 1:
            cos, a2 = f(1), f(0)
            if stretch:
                s = (np.sqrt(dd) / (l1 + l2) - f(1)) * alpha + f(1)
                sx = sx * s
                if uniform: sy = sy * s
        else: a2 = np.arccos(cos) * f(bend)
        ea, eb = l1 + l2 * cos, l2 * np.sin(a2)
        a1 = np.arctan2(ty * ea - tx * eb, tx * ea + ty * eb)
    else:
        ea, eb = psx * l2, psy * l2
        aa, bb, ll, ta = ea * ea, eb * eb, l1 * l1, np.arctan2(ty, tx)
        c0 = bb * ll + aa * dd - aa * bb
        c1, c2 = f(-2) * bb * l1, bb - aa
        disc = c1 * c1 - f(4) * c2 * c0
        solved = False
        if disc >= 0:
            q = np.sqrt(disc)
            if c1 < 0: q = -q
            q = -(c1 + q) * f(0.5)
            r0, r1 = q / c2, c0 / q
            r = r0 if abs(r0) < abs(r1) else r1
            if r * r <= dd:
                y = np.sqrt(dd - r * r) * f(bend)
                a1 = ta - np.arctan2(y, r)
                a2 = np.arctan2(y / psy, (r - l1) / psx)
                solved = True
        if not solved:
            min_a, min_x, min_y = PI, l1 - ea, f(0)
            min_d = min_x * min_x
            max_a, max_x, max_y = f(0), l1 + ea, f(0)
            max_d = max_x * max_x
            c0 = -ea * l1 / (aa - bb)
            if -1 <= c0 <= 1:
                c0 = np.arccos(c0)
                x, y = ea * np.cos(c0) + l1, eb * np.sin(c0)
                dist = x * x + y * y
                if dist < min_d: min_a, min_d, min_x, min_y = c0, dist, x, y
                if dist > max_d: max_a, max_d, max_x, max_y = c0, dist, x, y
            if dd <= (min_d + max_d) * f(0.5):
                a1, a2 = ta - np.arctan2(min_y * f(bend), min_x), min_a * f(bend)
            else:
                a1, a2 = ta - np.arctan2(max_y * f(bend), max_x), max_a * f(bend)
    os_ = np.arctan2(cy, cx) * f(s2)
    a1 = wrap_deg((a1 - os_) * RAD_DEG + f(o1) - prot)
    parent.update_with(px, py, prot + a1 * alpha, sx, sy, 0, 0)
    crot = child.applied[2]
    a2 = wrap_deg(((a2 + os_) * RAD_DEG - child.applied[5]) * f(s2) + f(o2) - crot)
    ca = child.applied
    child.update_with(cx, cy, crot + a2 * alpha, ca[3], ca[4], ca[5], ca[6])


def wrap_turns(r):
    q = f(r / f(-360))
    k = 16384 - int(16384.499999999996 + float(q))
    return f(r - f(k * 360))


def transform(tc):
    t = tc["target"]
    mr, mx, my, msx, msy, mshy = [f(v) for v in tc["mix"]]
    orot, ox, oy, osx, osy, oshy = [f(v) for v in tc["offsets"]]
    if not tc["local"]:
        ta, tb, tcc, td = t.a, t.b, t.c, t.d
        refl = DEG_RAD if ta * td - tb * tcc > 0 else -DEG_RAD
        offr, offsh = orot * refl, oshy * refl
        for bone in tc["bones"]:
            rel = tc["relative"]
            if mr != 0:
                r = np.arctan2(tcc, ta) + offr if rel else np.arctan2(tcc, ta) - np.arctan2(bone.c, bone.a) + offr
                bone.rotate(wrap_rad(r) * mr)
            if mx != 0 or my != 0:
                x, y = ox * t.a + oy * t.b + t.wx, ox * t.c + oy * t.d + t.wy
                if rel: bone.wx, bone.wy = bone.wx + x * mx, bone.wy + y * my
                else: bone.wx, bone.wy = bone.wx + (x - bone.wx) * mx, bone.wy + (y - bone.wy) * my
            if (msx != 0) if rel else (msx > 0):
                if rel: s = (np.sqrt(ta * ta + tcc * tcc) - f(1) + osx) * msx + f(1)
                else:
                    s = np.sqrt(bone.a * bone.a + bone.c * bone.c)
                    if s != 0: s = (s + (np.sqrt(ta * ta + tcc * tcc) - s + osx) * msx) / s
                bone.a, bone.c = bone.a * s, bone.c * s
            if (msy > 0) if rel else (msy != 0):
                if rel: s = (np.sqrt(tb * tb + td * td) - f(1) + osy) * msy + f(1)
                else:
                    s = np.sqrt(bone.b * bone.b + bone.d * bone.d)
                    if s != 0: s = (s + (np.sqrt(tb * tb + td * td) - s + osy) * msy) / s
                bone.b, bone.d = bone.b * s, bone.d * s
            if mshy > 0:
                if rel:
                    r = wrap_rad(np.arctan2(td, tb) - np.arctan2(tcc, ta))
                    r = np.arctan2(bone.d, bone.b) + (r - HALF_PI + offsh) * mshy
                else:
                    by = np.arctan2(bone.d, bone.b)
                    r = wrap_rad(np.arctan2(td, tb) - np.arctan2(tcc, ta) - (by - np.arctan2(bone.c, bone.a)))
                    r = by + (r + offsh) * mshy
                s = np.sqrt(bone.b * bone.b + bone.d * bone.d)
                bone.b, bone.d = np.cos(r) * s, np.sin(r) * s
            bone.set_applied_from_world()
        return
    ta = t.applied
    for bone in tc["bones"]:
        ax, ay, arot, asx, asy, ashx, ashy = bone.applied
        if tc["relative"]:
            rot = arot + (ta[2] + orot) * mr
            x, y = ax + (ta[0] + ox) * mx, ay + (ta[1] + oy) * my
            scx = asx * ((ta[3] - f(1) + osx) * msx + f(1))
            scy = asy * ((ta[4] - f(1) + osy) * msy + f(1))
            shy = ashy + (ta[6] + oshy) * mshy
        else:
            rot = arot
            if mr != 0: rot = rot + wrap_turns(ta[2] - rot + orot) * mr
            x, y = ax + (ta[0] - ax + ox) * mx, ay + (ta[1] - ay + oy) * my
            scx, scy = asx, asy
            if msx != 0 and scx != 0: scx = (scx + (ta[3] - scx + osx) * msx) / scx
            if msy != 0 and scy != 0: scy = (scy + (ta[4] - scy + osy) * msy) / scy
            shy = ashy
            if mshy != 0: shy = shy + wrap_turns(ta[6] - shy + oshy) * mshy
        bone.update_with(x, y, rot, scx, scy, ashx, shy)


def path_world(slot_bone, verts, start, count, out, offset):
    b = slot_bone
    for i in range(count // 2):
        x, y = verts[start + 2 * i], verts[start + 2 * i + 1]
        out[offset + 2 * i] = x * b.a + y * b.b + b.wx
        out[offset + 2 * i + 1] = x * b.c + y * b.d + b.wy


def before_point(p, pts, out, o):
    x1, y1 = pts[0], pts[1]
    r = np.arctan2(pts[3] - y1, pts[2] - x1)
    out[o:o + 3] = [x1 + p * np.cos(r), y1 + p * np.sin(r), r]


def after_point(p, pts, out, o):
    x1, y1, x2, y2 = pts[0], pts[1], pts[2], pts[3]
    r = np.arctan2(y2 - y1, x2 - x1)
    out[o:o + 3] = [x2 + p * np.cos(r), y2 + p * np.sin(r), r]


def curve_point(p, c, out, o, tangents):
    x1, y1, cx1, cy1, cx2, cy2, x2, y2 = c
    if p == 0 or np.isnan(p):
        out[o:o + 3] = [x1, y1, np.arctan2(cy1 - y1, cx1 - x1)]
        return
    tt = p * p; ttt = tt * p; u = f(1) - p; uu = u * u; uuu = uu * u
    ut = u * p; ut3 = ut * f(3); uut3 = u * ut3; utt3 = ut3 * p
    x = x1 * uuu + cx1 * uut3 + cx2 * utt3 + x2 * ttt
    y = y1 * uuu + cy1 * uut3 + cy2 * utt3 + y2 * ttt
    out[o], out[o + 1] = x, y
    if tangents:
        if float(p) < 0.001: out[o + 2] = np.arctan2(cy1 - y1, cx1 - x1)
        else: out[o + 2] = np.arctan2(y - (y1 * uu + cy1 * ut * f(2) + cy2 * tt), x - (x1 * uu + cx1 * ut * f(2) + cx2 * tt))


def find(p, lengths, start, last):
    i = start
    while p > lengths[i] and i < last: i += 1
    return i, (p / lengths[0] if i == 0 else (p - lengths[i - 1]) / (lengths[i] - lengths[i - 1]))


def scaled_start(position, path_length, pmode, smode, space_count):
    """The start position and the spacing multiplier for a path of that length."""
    if pmode == 1: position = position * path_length
    return position, path_length if smode == 2 else (path_length / f(space_count) if smode == 3 else f(1))


def walk_spaces(spaces, mult, position, closed, path_length):
    """Each space's index, output offset, length and position on the path
    (wrapped into the path when it is closed)."""
    for i, s in enumerate(spaces):
        space = s * mult
        position = position + space
        p = position
        if closed:
            p = f(np.fmod(p, path_length))
            if p < 0: p = p + path_length
        yield i, 3 * i, space, p


def place_along_path(pc, slot_bone, spaces, space_count, tangents):
    position = f(pc["position"])
    verts = [f(v) for v in pc["verts"]]
    closed, lengths = pc["closed"], [f(v) for v in pc["lengths"]]
    out = [f(0)] * (space_count * 3 + 2)
    vlen = len(verts)
    curve_count = vlen // 6
    pmode, smode = pc["posmode"], pc["spacemode"]
    if not pc["constant"]:
        curve_count -= 1 if closed else 2
        path_length = lengths[curve_count]
        position, mult = scaled_start(position, path_length, pmode, smode, space_count)
        world = [f(0)] * 8
        curve = 0
        for i, o, space, p in walk_spaces(spaces, mult, position, closed, path_length):
            if closed:
                curve = 0
            elif p < 0:
                path_world(slot_bone, verts, 2, 4, world, 0); before_point(p, world, out, o); continue
            elif p > path_length:
                path_world(slot_bone, verts, vlen - 6, 4, world, 0); after_point(p - path_length, world, out, o); continue
            curve, p = find(p, lengths, curve, curve_count)
            if closed and curve == curve_count:
                path_world(slot_bone, verts, vlen - 4, 4, world, 0); path_world(slot_bone, verts, 0, 4, world, 4)
            else:
                path_world(slot_bone, verts, curve * 6 + 2, 8, world, 0)
            curve_point(p, world, out, o, tangents or (i > 0 and space == 0))
        return out
    if closed:
        vlen += 2
        world = [f(0)] * vlen
        path_world(slot_bone, verts, 2, vlen - 4, world, 0)
        path_world(slot_bone, verts, 0, 2, world, vlen - 4)
        world[vlen - 2], world[vlen - 1] = world[0], world[1]
    else:
        curve_count -= 1
        vlen -= 4
        world = [f(0)] * vlen
        path_world(slot_bone, verts, 2, vlen, world, 0)
    curves = []
    path_length = f(0)
    x1, y1 = world[0], world[1]
    for i in range(curve_count):
        w = 2 + 6 * i
        cx1, cy1, cx2, cy2, x2, y2 = world[w:w + 6]
        tmpx, tmpy = (x1 - cx1 * f(2) + cx2) * f(0.1875), (y1 - cy1 * f(2) + cy2) * f(0.1875)
        dddfx, dddfy = ((cx1 - cx2) * f(3) - x1 + x2) * f(0.09375), ((cy1 - cy2) * f(3) - y1 + y2) * f(0.09375)
        ddfx, ddfy = tmpx * f(2) + dddfx, tmpy * f(2) + dddfy
        dfx = (cx1 - x1) * f(0.75) + tmpx + dddfx * f(0.16666667)
        dfy = (cy1 - y1) * f(0.75) + tmpy + dddfy * f(0.16666667)
        path_length = path_length + np.sqrt(dfx * dfx + dfy * dfy)
        dfx, dfy, ddfx, ddfy = dfx + ddfx, dfy + ddfy, ddfx + dddfx, ddfy + dddfy
        path_length = path_length + np.sqrt(dfx * dfx + dfy * dfy)
        dfx, dfy = dfx + ddfx, dfy + ddfy
        path_length = path_length + np.sqrt(dfx * dfx + dfy * dfy)
        dfx, dfy = dfx + ddfx + dddfx, dfy + ddfy + dddfy
        path_length = path_length + np.sqrt(dfx * dfx + dfy * dfy)
        curves.append(path_length)
        x1, y1 = x2, y2
    position, mult = scaled_start(position, path_length, pmode, smode, space_count)
    seg = [f(0)] * 10
    curve = segment = 0
    prev = -1
    curve_length = f(0)
    for i, o, space, p in walk_spaces(spaces, mult, position, closed, path_length):
        if closed:
            curve = 0
        elif p < 0:
            before_point(p, world, out, o); continue
        elif p > path_length:
            after_point(p - path_length, world[vlen - 4:], out, o); continue
        curve, p = find(p, curves, curve, curve_count - 1)
        c = world[6 * curve:6 * curve + 8]
        if curve != prev:
            prev = curve
            x1, y1, cx1, cy1, cx2, cy2, x2, y2 = c
            tmpx, tmpy = (x1 - cx1 * f(2) + cx2) * f(0.03), (y1 - cy1 * f(2) + cy2) * f(0.03)
            dddfx, dddfy = ((cx1 - cx2) * f(3) - x1 + x2) * f(0.006), ((cy1 - cy2) * f(3) - y1 + y2) * f(0.006)
            ddfx, ddfy = tmpx * f(2) + dddfx, tmpy * f(2) + dddfy
            dfx = (cx1 - x1) * f(0.3) + tmpx + dddfx * f(0.16666667)
            dfy = (cy1 - y1) * f(0.3) + tmpy + dddfy * f(0.16666667)
            curve_length = np.sqrt(dfx * dfx + dfy * dfy)
            seg[0] = curve_length
            for k in range(1, 8):
                dfx, dfy, ddfx, ddfy = dfx + ddfx, dfy + ddfy, ddfx + dddfx, ddfy + dddfy
                curve_length = curve_length + np.sqrt(dfx * dfx + dfy * dfy)
                seg[k] = curve_length
            dfx, dfy = dfx + ddfx, dfy + ddfy
            curve_length = curve_length + np.sqrt(dfx * dfx + dfy * dfy)
            seg[8] = curve_length
            dfx, dfy = dfx + ddfx + dddfx, dfy + ddfy + dddfy
            curve_length = curve_length + np.sqrt(dfx * dfx + dfy * dfy)
            seg[9] = curve_length
            segment = 0
        p = p * curve_length
        segment, frac = find(p, seg, segment, 9)
        p = frac if segment == 0 else f(segment) + frac
        curve_point(p * f(0.1), c, out, o, tangents or (i > 0 and space == 0))
    return out


def path_update(pc, bones, slot_bone):
    mr, mx, my = f(pc["mix"][0]), f(pc["mix"][1]), f(pc["mix"][2])
    if mr == 0 and mx == 0 and my == 0: return
    rot_mode, smode = pc["rotmode"], pc["spacemode"]
    tangents, scale = rot_mode == 0, rot_mode == 2
    n = len(bones)
    space_count = n if tangents else n + 1
    spaces = [f(0)] * space_count
    lengths = [f(0)] * n
    spacing = f(pc["spacing"])
    total = f(0)
    for i in range(space_count - 1):
        bone = bones[i]
        setup = bone.length
        short = setup < f(0.00001)
        length = f(0) if short else np.sqrt((setup * bone.a) ** 2 + (setup * bone.c) ** 2)
        if scale: lengths[i] = length
        if smode == 2: spaces[i + 1] = spacing
        elif smode == 3:
            spaces[i + 1] = spacing if short else length
            total = total + (f(0) if short else length)
        else:
            spaces[i + 1] = spacing if short else (setup + spacing if smode == 0 else spacing) * length / setup
    if smode == 3 and total > 0:
        k = f(space_count) / total * spacing
        for i in range(1, space_count): spaces[i] = spaces[i] * k
    pos = place_along_path(pc, slot_bone, spaces, space_count, tangents)
    bx, by = pos[0], pos[1]
    offset = f(pc["rotoff"])
    if offset == 0: tip = rot_mode == 1
    else:
        tip = False
        sb = slot_bone
        offset = offset * (DEG_RAD if sb.a * sb.d - sb.b * sb.c > 0 else -DEG_RAD)
    for i, bone in enumerate(bones):
        p = 3 * (i + 1)
        bone.wx = bone.wx + (bx - bone.wx) * mx
        bone.wy = bone.wy + (by - bone.wy) * my
        x, y = pos[p], pos[p + 1]
        dx, dy = x - bx, y - by
        if scale and lengths[i] != 0:
            s = (np.sqrt(dx * dx + dy * dy) / lengths[i] - f(1)) * mr + f(1)
            bone.a, bone.c = bone.a * s, bone.c * s
        bx, by = x, y
        if mr > 0:
            a, c = bone.a, bone.c
            if tangents: r = pos[p - 1]
            elif spaces[i + 1] == 0: r = pos[p + 2]
            else: r = np.arctan2(dy, dx)
            r = r - np.arctan2(c, a)
            if tip:
                cs, sn = np.cos(r), np.sin(r)
                L = bone.length
                bx = bx + (L * (cs * a - sn * c) - dx) * mr
                by = by + (L * (sn * a + cs * c) - dy) * mr
            else: r = r + offset
            r = wrap_rad(r)
            bone.rotate(r * mr)
        bone.set_applied_from_world()


def num(v): return "%.9g" % float(v)


def pose_case(out, name, ydown, skel, bones, iks=(), tcs=(), paths=()):
    """bones: (parent, mode, length, x, y, rot, sx, sy, shx, shy); the cache
    order is written by hand: every constraint after the bones before it in
    list order (the cases list bones so that this is the update order)."""
    sk = Skeleton(ydown, *skel)
    out.append("case %s %d %s" % (name, ydown, " ".join(num(v) for v in skel)))
    for spec in bones:
        parent = sk.bones[spec[0]] if spec[0] >= 0 else None
        sk.bones.append(Bone(sk, parent, spec[1], spec[2], spec[3:]))
        out.append("bone " + " ".join(str(spec[0]) if i == 0 else str(spec[1]) if i == 1 else num(v)
                                      for i, v in enumerate(spec)))
    for ik in iks:
        out.append("ik %d %d %s %d %d %d %d %s %d %s" % (ik["order"], ik["target"], num(ik["mix"]), ik["bend"],
                   ik["compress"], ik["stretch"], ik["uniform"], num(ik["softness"]), len(ik["bones"]),
                   " ".join(str(b) for b in ik["bones"])))
    for tc in tcs:
        out.append("tc %d %d %d %d %s %s %d %s" % (tc["order"], tc["target"], tc["local"], tc["relative"],
                   " ".join(num(v) for v in tc["mix"]), " ".join(num(v) for v in tc["offsets"]),
                   len(tc["bones"]), " ".join(str(b) for b in tc["bones"])))
    for pc in paths:
        out.append("path %d %d %d %d %d %s %s %s %s %d %d %d %s %d %s %d %s" % (
            pc["order"], pc["slotbone"], pc["posmode"], pc["spacemode"], pc["rotmode"], num(pc["rotoff"]),
            num(pc["position"]), num(pc["spacing"]), " ".join(num(v) for v in pc["mix"]), pc["closed"],
            pc["constant"], len(pc["verts"]), " ".join(num(v) for v in pc["verts"]), len(pc["lengths"]),
            " ".join(num(v) for v in pc["lengths"]), len(pc["bones"]), " ".join(str(b) for b in pc["bones"])))
    # The run: bones in list order, each constraint as soon as its last bone
    # and target are posed (the cases are built so this is the cache order).
    for bone in sk.bones: bone.applied = list(bone.local)
    pending = sorted([("ik", c) for c in iks] + [("tc", c) for c in tcs] +
                     [("path", dict(c, target=c["slotbone"])) for c in paths], key=lambda e: e[1]["order"])
    for i, bone in enumerate(sk.bones):
        bone.update()
        for kind, c in list(pending):
            if max(c["bones"] + [c["target"]]) != i: continue
            pending.remove((kind, c))
            bs = [sk.bones[b] for b in c["bones"]]
            t = sk.bones[c["target"]]
            if kind == "path":
                path_update(c, bs, t)
                continue
            if kind == "ik":
                if c["mix"] == 0: continue
                if len(bs) == 1: apply_one(bs[0], t.wx, t.wy, c["compress"], c["stretch"], c["uniform"], f(c["mix"]))
                else: apply_two(bs[0], bs[1], t.wx, t.wy, c["bend"], c["stretch"], c["uniform"], f(c["softness"]), f(c["mix"]))
            else:
                transform(dict(c, bones=bs, target=t))
    for i, bone in enumerate(sk.bones):
        out.append("world %d %s" % (i, " ".join(num(v) for v in (bone.a, bone.b, bone.c, bone.d, bone.wx, bone.wy))))
    for i, bone in enumerate(sk.bones):
        out.append("applied %d %s" % (i, " ".join(num(v) for v in bone.recover())))
    out.append("end")


def main():
    rnd = random.Random(83)
    out = []
    # Every mode under a rotated, scaled, sheared parent, y-down on and off.
    for ydown in (0, 1):
        for mode in range(5):
            pose_case(out, "mode%d_ydown%d" % (mode, ydown), ydown, (100, 100, 1.5, 0.75), [
                (-1, 0, 20, 5, -3, 30, 1.2, 0.8, 10, -5),
                (0, 0, 15, 20, 2, -40, 0.9, 1.3, 0, 7),
                (1, mode, 10, 15, -4, 25, 1.1, 0.7, 3, -2),
                (2, 0, 8, 10, 1, 12, 1, 1, 0, 0)])
    # Mirrored parents: negative scales; mode 3 negates, mode 4 does not.
    for mode in (3, 4):
        for ydown in (0, 1):
            pose_case(out, "mirror_mode%d_ydown%d" % (mode, ydown), ydown, (0, 0, 1, 1), [
                (-1, 0, 10, 0, 0, 20, -1.5, 1, 0, 0),
                (0, mode, 10, 10, 0, 35, 2, 0.5, 0, 0)])
        pose_case(out, "mirrored_skeleton_mode%d" % mode, 1, (10, 20, -1, 2), [
            (-1, 0, 10, 3, 4, 20, 1, -1.5, 0, 0),
            (0, mode, 10, 10, 0, 35, 2, 0.5, 5, 0)])
    # Mode 2's fallback: a parent whose first column is zero.
    pose_case(out, "mode2_fallback", 0, (0, 0, 1, 1), [
        (-1, 0, 10, 0, 0, 0, 0, 1, 0, 0),
        (0, 2, 10, 5, 5, 30, 1, 1, 0, 0)])
    pose_case(out, "root_ydown", 1, (100, 100, 1, 1), [(-1, 0, 0, 0, 10, 0, 1, 1, 0, 0)])
    # IK: one bone with compress and stretch, two bones in and out of reach.
    chain = [(-1, 0, 0, 0, 0, 0, 1, 1, 0, 0), (0, 0, 40, 10, 5, 20, 1, 1, 0, 0),
             (1, 0, 30, 40, 0, -30, 1, 1, 0, 0)]
    for name, tx, ty, compress, stretch, uniform, mix in [
            ("near_compress", 20, 20, 1, 0, 1, 1), ("far_stretch", 100, 60, 0, 1, 0, 1),
            ("far_stretch_uniform", 100, 60, 0, 1, 1, 0.5), ("plain", -30, 40, 0, 0, 0, 0.75),
            ("mix0", 10, 10, 1, 1, 1, 0)]:
        pose_case(out, "ik1_" + name, 1, (50, 60, 1, 1), chain[:2] + [(0, 0, 0, tx, ty, 0, 1, 1, 0, 0)],
                  iks=[dict(order=0, target=2, mix=mix, bend=1, compress=compress, stretch=stretch,
                            uniform=uniform, softness=0, bones=[1])])
    for name, tx, ty, bend, stretch, uniform, softness, mix in [
            ("reach_bend_plus", 50, 30, 1, 0, 0, 0, 1), ("reach_bend_minus", 50, 30, -1, 0, 0, 0, 1),
            ("beyond", 150, 40, 1, 0, 0, 0, 1), ("beyond_stretch", 150, 40, 1, 1, 1, 0, 0.8),
            ("soft", 75, 20, 1, 0, 0, 8, 1), ("too_near", 1, 1, 1, 0, 0, 0, 0.6)]:
        pose_case(out, "ik2_" + name, 0, (0, 0, 1, 1),
                  chain + [(0, 0, 0, tx, ty, 0, 1, 1, 0, 0)],
                  iks=[dict(order=0, target=3, mix=mix, bend=bend, compress=0, stretch=stretch,
                            uniform=uniform, softness=softness, bones=[1, 2])])
    # A parent of unequal scales (the ellipse solution), mirrored parents and
    # children, reachable and not.
    for name, psx, psy, csx, tx, ty, bend in [
            ("ellipse_reach", 1.5, 0.8, 1, 40, 30, 1), ("ellipse_far", 1.5, 0.8, 1, 160, 10, -1),
            ("ellipse_near", 0.6, 1.4, 1, 3, 2, 1), ("mirrored", -1, 1, -1.2, 30, 45, 1),
            ("mirrored_y", 1, -1, 1, 35, -20, -1)]:
        pose_case(out, "ik2_" + name, 1, (5, 5, 1, 1),
                  [chain[0], (0, 0, 40, 10, 5, 20, psx, psy, 0, 0), (1, 0, 30, 40, 0, -30, csx, 1, 0, 0),
                   (0, 0, 0, tx, ty, 0, 1, 1, 0, 0)],
                  iks=[dict(order=0, target=3, mix=1, bend=bend, compress=0, stretch=0, uniform=0, softness=0,
                            bones=[1, 2])])
    # Child at its parent's origin falls back to aiming the parent alone.
    pose_case(out, "ik2_child_at_origin", 0, (0, 0, 1, 1),
              [(-1, 0, 0, 0, 0, 0, 1, 1, 0, 0), (0, 0, 0, 10, 5, 20, 1, 1, 0, 0),
               (1, 0, 30, 0, 0, 10, 1, 1, 0, 0), (0, 0, 0, 40, 30, 0, 1, 1, 0, 0)],
              iks=[dict(order=0, target=3, mix=1, bend=1, compress=0, stretch=0, uniform=0, softness=0,
                        bones=[1, 2])])
    # Transform constraints: world and local, absolute and relative.
    for local in (0, 1):
        for relative in (0, 1):
            for mixes in ([1, 1, 1, 1, 1, 1], [0.5, 0.25, 0.75, 0.6, 0.4, 0.3], [0, 0, 0, 0, 0.5, 0]):
                pose_case(out, "tc_l%d_r%d_%s" % (local, relative, "_".join(str(m) for m in mixes)), 1,
                          (10, 20, 1.25, 0.8),
                          [(-1, 0, 0, 0, 0, 15, 1, 1, 0, 0), (0, 0, 20, 30, 10, 50, 1.5, 0.7, 0, 12),
                           (0, 0, 20, -10, 20, -20, 0.9, 1.1, 0, 5), (2, 0, 10, 15, 0, 10, 1, 1, 0, 0)],
                          tcs=[dict(order=0, target=1, local=local, relative=relative, mix=mixes,
                                    offsets=[10, 2, -3, 0.1, -0.2, 4], bones=[2])])
    # Path constraints: a chain of four bones along an open and a closed
    # two-curve path, in every spacing, position and rotate mode.
    open_verts = [-10, 0, 0, 0, 10, 20, 30, 30, 40, 40, 50, 50, 60, 20, 80, 0, 90, -10]
    closed_verts = [-10, 10, 0, 0, 10, -10, 50, -10, 60, 0, 50, 10, 40, 60, 30, 60, 10, 60]
    chain = [(-1, 0, 0, 0, 0, 0, 1, 1, 0, 0), (0, 0, 20, 5, 5, 10, 1, 1, 0, 0),
             (1, 0, 15, 20, 0, 15, 1, 1, 0, 0), (2, 0, 0, 15, 0, -20, 1.2, 1, 0, 0),
             (3, 0, 25, 10, 0, 5, 1, 0.8, 0, 0)]
    k = 0
    for closed, verts, lengths in ((0, open_verts, [55, 120]), (1, closed_verts, [70, 150, 240])):
        for constant in (0, 1):
            for spacemode, spacing in ((0, 2), (1, 18), (2, 0.25), (3, 0.9)):
                for rotmode, rotoff in ((0, 0), (1, 0), (2, 0), (1, 30)):
                    for posmode, position in ((0, (-10, 7.5, 110)[k % 3]), (1, 1.5 if closed else 0.2)):
                        k += 1
                        mix = [1, 1, 1] if k % 5 else [0.5, 0.75, 0.25]
                        pose_case(out, "path_%d_c%d_k%d_s%d_r%d_p%d" % (k, closed, constant, spacemode, rotmode,
                                  posmode), 1, (30, 40, 1, 1), chain, paths=[dict(
                                      order=0, slotbone=0, posmode=posmode, spacemode=spacemode, rotmode=rotmode,
                                      rotoff=rotoff, position=position, spacing=spacing, mix=mix, closed=closed,
                                      constant=constant, verts=verts, lengths=lengths, bones=[1, 2, 3, 4])])
    with open(OUT, "w") as fh:
        fh.write("\n".join(out) + "\n")
    geometry(rnd)


def geometry(rnd):
    out = []
    # Regions: plain, stripped whitespace, rotated, scaled; packed rotated uvs.
    for r in [(0, 0, 1, 1, 0, 40, 20, 0, 0, 40, 20, 40, 20), (5, -3, 1.5, 0.5, 30, 40, 20, 3, 4, 30, 12, 40, 20),
              (-2, 7, -1, 1, 90, 64, 32, 10, 2, 40, 26, 64, 32), (1, 2, 1, 1, 0, 16, 8, 1, 1, 10, 6, 0, 8)]:
        bone = [0.8, -0.3, 0.4, 1.1, 50, 60]
        uv = [0.25, 0.5, 0.75, 0.625, 90 if r[4] == 90 else 0]
        x, y, sx, sy, rot, w, h, pox, poy, pw, ph, fw, fh = [f(v) for v in r]
        fw = fw if fw != 0 else pw
        fh = fh if fh != 0 else ph
        psx, psy = w / fw * sx, h / fh * sy
        lx = -w / f(2) * sx + pox * psx
        ly = -h / f(2) * sy + poy * psy
        lx2, ly2 = lx + pw * psx, ly + ph * psy
        rad = rot * f(0.017453292)
        cs, sn = np.cos(rad), np.sin(rad)
        offset = []
        for px, py in [(lx, ly), (lx, ly2), (lx2, ly2), (lx2, ly)]:
            offset += [px * cs - py * sn + x, px * sn + py * cs + y]
        a, b, c, d, wx, wy = [f(v) for v in bone]
        world = []
        for k in (3, 0, 1, 2):
            px, py = offset[2 * k], offset[2 * k + 1]
            world += [px * a + py * b + wx, px * c + py * d + wy]
        u, v, u2, v2 = [f(t) for t in uv[:4]]
        uvs = [u2, v, u2, v2, u, v2, u, v] if uv[4] == 90 else [u2, v2, u, v2, u, v, u2, v]
        out.append("region " + " ".join(num(t) for t in list(r) + bone + uv))
        out.append("expect " + " ".join(num(t) for t in offset + world + uvs))
    # Mesh uvs for each page rotation.
    local = [0, 0, 1, 0, 1, 1, 0, 1, 0.25, 0.75]
    for rot in (0, 90, 180, 270, 45):
        u0, v0, u1, v1 = f(0.125), f(0.25), f(0.5), f(0.75)
        pox, poy, pw, ph, fw, fh = 3, 5, 30, 20, 40, 28
        sw, sh = (ph, pw) if rot == 90 else (pw, ph)
        tw, th = f(sw) / (u1 - u0), f(sh) / (v1 - v0)
        if rot == 90: bu, bv, w, h = fh - poy - ph, fw - pox - pw, f(fh) / tw, f(fw) / th
        elif rot == 180: bu, bv, w, h = fw - pox - pw, poy, f(fw) / tw, f(fh) / th
        elif rot == 270: bu, bv, w, h = poy, pox, f(fh) / tw, f(fw) / th
        else: bu, bv, w, h = pox, fh - poy - ph, f(fw) / tw, f(fh) / th
        u, v = u0 - f(bu) / tw, v0 - f(bv) / th
        uvs = []
        for i in range(0, len(local), 2):
            r0, r1 = f(local[i]), f(local[i + 1])
            if rot == 90: uvs += [u + r1 * w, v + (f(1) - r0) * h]
            elif rot == 180: uvs += [u + (f(1) - r0) * w, v + (f(1) - r1) * h]
            elif rot == 270: uvs += [u + (f(1) - r1) * w, v + r0 * h]
            else: uvs += [u + r0 * w, v + r1 * h]
        out.append("meshuv %d %s %d %d %d %d %d %d %d %s" % (rot, " ".join(num(t) for t in (u0, v0, u1, v1)),
                   pox, poy, pw, ph, fw, fh, len(local), " ".join(num(t) for t in local)))
        out.append("expect " + " ".join(num(t) for t in uvs))
    # Weighted vertices with and without deform, whole and from a start.
    mats = [[f(rnd.uniform(-2, 2)) for _ in range(4)] + [f(rnd.uniform(-50, 50)) for _ in range(2)] for _ in range(3)]
    bones = [2, 0, 1, 1, 2, 3, 0, 1, 2, 1, 1, 2, 2, 0]  # five vertices
    pairs = sum(bones[i] for i in _counts(bones))
    verts = []
    for _ in range(pairs): verts += [f(rnd.uniform(-20, 20)), f(rnd.uniform(-20, 20)), f(0.5)]
    deform = [f(rnd.uniform(-3, 3)) for _ in range(pairs * 2)]
    for use_deform in (0, 1):
        for start, count in ((0, 10), (6, 4), (2, 6)):
            res = []
            v = skip = 0
            for _ in range(start // 2):
                n = bones[v]; v += n + 1; skip += n
            p, q = skip * 3, skip * 2
            for _ in range(count // 2):
                n = bones[v]; v += 1
                wx = wy = f(0)
                for _ in range(n):
                    a, b, c, d, bx, by = mats[bones[v]]; v += 1
                    vx, vy = verts[p], verts[p + 1]
                    if use_deform: vx, vy = vx + deform[q], vy + deform[q + 1]; q += 2
                    wgt = verts[p + 2]
                    wx = wx + (vx * a + vy * b + bx) * wgt
                    wy = wy + (vx * c + vy * d + by) * wgt
                    p += 3
                res += [wx, wy]
            out.append("weighted %d %s %d %s %d %s %d %s %d %d" % (
                len(mats), " ".join(num(t) for m in mats for t in m), len(bones), " ".join(map(str, bones)),
                len(verts), " ".join(num(t) for t in verts), len(deform) if use_deform else 0,
                " ".join(num(t) for t in deform) if use_deform else "", start, count))
            out.append("expect " + " ".join(num(t) for t in res))
    with open("tests/fixtures/skeleton/geometry_cases.txt", "w") as fh:
        fh.write("\n".join(out) + "\n")


def _counts(bones):
    i = 0
    while i < len(bones):
        yield i
        i += bones[i] + 1


if __name__ == "__main__":
    main()
