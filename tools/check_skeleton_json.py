#!/usr/bin/env python3
"""Checks what the skeleton reader stored against the document as Python's
json module reads it: check_skeleton_json.py DOCUMENT DUMP SCALE. DUMP is the
JSON the reader's test wrote (bones, slots, constraints, skins, events and
animations with their stored values: every timeline's frames, curve marks,
attachment names, deform vertices, draw orders and events); the expected values
come from the document with the reader's defaults applied and lengths times
SCALE. Exits 1 on a mismatch."""
import json
import math
import sys

INHERIT = ["normal", "onlyTranslation", "noRotationOrReflection", "noScale", "noScaleOrReflection"]
BLEND = ["normal", "additive", "multiply", "screen"]


def pick(text, names, fallback):
    return names.index(text) if text in names else fallback


def colour(text, clamp):
    out = []
    for k in range(4):
        pair = text[2 * k:2 * k + 2]
        try:
            v = int(pair, 16) / 255 if len(pair) == 2 else -1
        except ValueError:
            v = -1
        out.append(min(1.0, max(0.0, v)) if clamp else v)
    return out


def folded(obj):
    """Member names fold ASCII case, as the reader's look-ups do."""
    if isinstance(obj, dict):
        return {k.lower(): folded(v) for k, v in obj.items()}
    if isinstance(obj, list):
        return [folded(v) for v in obj]
    return obj


def expected(doc, scale):
    d = {k.lower(): v for k, v in doc.items()}
    header = folded(d.get("skeleton", {}))
    out = {"fps": header.get("fps", 30), "width": header.get("width", 0), "bones": [], "slots": [], "ik": [],
           "transform": [], "path": [], "skins": [], "events": []}
    for b in folded(d["bones"]):
        out["bones"].append({
            "name": b["name"], "parent": b.get("parent"), "length": b.get("length", 0) * scale,
            "x": b.get("x", 0) * scale, "y": b.get("y", 0) * scale, "rotation": b.get("rotation", 0),
            "scaleX": b.get("scalex", 1), "scaleY": b.get("scaley", 1), "shearX": b.get("shearx", 0),
            "shearY": b.get("sheary", 0), "inherit": pick(b.get("transform"), INHERIT, 0),
            "skinOnly": int(bool(b.get("skin", 0))),
            "color": colour(b["color"], False)[:4] if "color" in b else [0, 0, 0, 0]})
    for s in folded(d.get("slots", [])):
        out["slots"].append({
            "name": s["name"], "bone": s["bone"], "attachment": s.get("attachment"),
            "color": colour(s["color"], True) if "color" in s else [1, 1, 1, 1],
            "dark": colour(s["dark"], True) if "dark" in s else None, "blend": pick(s.get("blend"), BLEND, 0)})
    for c in folded(d.get("ik", [])):
        out["ik"].append({"name": c["name"], "order": c.get("order", 0), "bones": c["bones"], "target": c["target"],
                          "bendSign": 1 if c.get("bendpositive", 1) else -1, "mix": c.get("mix", 1),
                          "softness": c.get("softness", 0) * scale})
    for c in folded(d.get("transform", [])):
        mix_x, mix_sx = c.get("mixx", 1), c.get("mixscalex", 1)
        out["transform"].append({
            "name": c["name"], "bones": c["bones"], "target": c["target"], "x": c.get("x", 0) * scale,
            "mixRotate": c.get("mixrotate", 1), "mixX": mix_x, "mixY": c.get("mixy", mix_x), "mixScaleX": mix_sx,
            "mixScaleY": c.get("mixscaley", mix_sx), "mixShearY": c.get("mixsheary", 1)})
    for c in folded(d.get("path", [])):
        position_mode = pick(c.get("positionmode", "percent"), ["fixed", "percent"], 0)
        spacing_mode = pick(c.get("spacingmode", "length"), ["length", "fixed", "percent"], 3)
        out["path"].append({
            "name": c["name"], "bones": c["bones"], "target": c["target"], "spacingMode": spacing_mode,
            "position": c.get("position", 0) * (scale if position_mode == 0 else 1),
            "spacing": c.get("spacing", 0) * (scale if spacing_mode in (0, 1) else 1),
            "mixY": c.get("mixy", c.get("mixx", 1))})
    for skin in d.get("skins", []):
        skin = {k.lower(): v for k, v in skin.items()}
        count = sum(len(v) for v in skin.get("attachments", {}).values())
        out["skins"].append({"name": skin.get("name", ""), "attachments": count})
    for name, e in d.get("events", {}).items():
        e = folded(e)
        audio = e.get("audio")
        out["events"].append({"name": name, "int": e.get("int", 0), "float": e.get("float", 0),
                              "string": e.get("string"), "audio": audio,
                              "volume": e.get("volume", 1) if audio is not None else 0,
                              "balance": e.get("balance", 0) if audio is not None else 0})
    out["animations"] = [animation(doc, name, a, scale) for name, a in d.get("animations", {}).items()]
    return out


# Timeline kind numbers as the runtime stores them.
KIND = {"attachment": 0, "alpha": 1, "position": 2, "spacing": 3, "rotate": 4, "scalex": 5, "scaley": 6,
        "shearx": 7, "sheary": 8, "translatex": 9, "translatey": 10, "scale": 11, "shear": 12, "translate": 13,
        "deform": 14, "ik": 15, "mix": 16, "rgb2": 17, "rgba2": 18, "rgba": 19, "rgb": 20, "transform": 21,
        "draworder": 22, "events": 23}
BONE = {"rotate": (1, 0, False), "translate": (2, 0, True), "translatex": (1, 0, True), "translatey": (1, 0, True),
        "scale": (2, 1, False), "scalex": (1, 1, False), "scaley": (1, 1, False), "shear": (2, 0, False),
        "shearx": (1, 0, False), "sheary": (1, 0, False)}


def names_index(items, name):
    return [i["name"] for i in items].index(name)


def curve_marks(keys, width):
    """Each frame's curve: "S" stepped, "L" linear, else its value-0 Bezier."""
    marks, bezier = [], 0
    for i, key in enumerate(keys):
        curve = {k.lower(): v for k, v in key.items()}.get("curve")
        if i == len(keys) - 1:
            marks.append("S")  # the last frame never moves on
        elif curve is None:
            marks.append("L")
        elif curve == "stepped":
            marks.append("S")
        else:
            marks.append(bezier)
            bezier += width
    return marks


def curve_timeline(kind, index, keys, values):
    frames = []
    for key in keys:
        frames += [key.get("time", 0)] + values(key)
    width = len(values(keys[0]))
    return {"type": kind, "frames": frames, "curves": curve_marks(keys, width), "index": index}


def animation(doc, name, anim, scale):
    d = folded(doc)
    anim = {k.lower(): v for k, v in anim.items()}
    slots, bones = d.get("slots", []), d["bones"]
    out = []
    for slot_name, timelines in anim.get("slots", {}).items():
        slot = names_index(slots, slot_name)
        for kind, keys in timelines.items():
            kind = kind.lower()
            keys = folded(keys)
            if not keys:
                continue
            if kind == "attachment":
                out.append({"type": 0, "frames": [k.get("time", 0) for k in keys], "slot": slot,
                            "names": [k["name"] for k in keys]})
            elif kind in ("rgba", "rgb"):
                n = 4 if kind == "rgba" else 3
                out.append(curve_timeline(KIND[kind], slot, keys, lambda k, n=n: colour(k["color"], False)[:n]))
            elif kind == "alpha":
                out.append(curve_timeline(1, slot, keys, lambda k: [k.get("value", 0)]))
            else:
                n = 4 if kind == "rgba2" else 3
                out.append(curve_timeline(KIND[kind], slot, keys,
                                          lambda k, n=n: colour(k["light"], False)[:n] + colour(k["dark"], False)[:3]))
    for bone_name, timelines in anim.get("bones", {}).items():
        bone = names_index(bones, bone_name)
        for kind, keys in timelines.items():
            kind = kind.lower()
            keys = folded(keys)
            if not keys:
                continue
            width, default, scaled = BONE[kind]
            f = scale if scaled else 1
            if width == 1:
                values = lambda k, d=default, f=f: [k.get("value", d) * f]
            else:
                values = lambda k, d=default, f=f: [k.get("x", d) * f, k.get("y", d) * f]
            out.append(curve_timeline(KIND[kind], bone, keys, values))
    for ik_name, keys in anim.get("ik", {}).items():
        if keys:
            out.append(curve_timeline(15, names_index(d.get("ik", []), ik_name), folded(keys), lambda k: [
                k.get("mix", 1), k.get("softness", 0) * scale, 1 if k.get("bendpositive", 1) else -1,
                1 if k.get("compress", 0) else 0, 1 if k.get("stretch", 0) else 0]))
            out[-1]["curves"] = curve_marks(folded(keys), 2)
    for t_name, keys in anim.get("transform", {}).items():
        if keys:
            out.append(curve_timeline(21, names_index(d.get("transform", []), t_name), folded(keys), lambda k: [
                k.get("mixrotate", 1), k.get("mixx", 1), k.get("mixy", k.get("mixx", 1)), k.get("mixscalex", 1),
                k.get("mixscaley", k.get("mixscalex", 1)), k.get("mixsheary", 1)]))
    paths = d.get("path", [])
    for p_name, timelines in anim.get("path", {}).items():
        index = names_index(paths, p_name)
        path = paths[index]
        fixed = path.get("positionmode", "percent") == "fixed"
        spaced = path.get("spacingmode", "length") in ("length", "fixed")
        for kind, keys in timelines.items():
            kind = kind.lower()
            keys = folded(keys)
            if not keys or kind not in ("position", "spacing", "mix"):
                continue
            if kind == "mix":
                values = lambda k: [k.get("mixrotate", 1), k.get("mixx", 1), k.get("mixy", k.get("mixx", 1))]
            else:
                f = scale if (fixed if kind == "position" else spaced) else 1
                values = lambda k, f=f: [k.get("value", 0) * f]
            out.append(curve_timeline(KIND[kind], index, keys, values))
    skins = doc.get("skins", [])
    for skin_name, slot_map in anim.get("deform", {}).items():
        skin = next(s for s in skins if s.get("name") == skin_name)
        for slot_name, attachments in slot_map.items():
            for att_name, keys in attachments.items():
                keys = folded(keys)
                if not keys:
                    continue
                att = folded(skin["attachments"][slot_name][att_name])
                vertices = att["vertices"]
                weighted = len(vertices) != len(att["uvs"] if "uvs" in att else [0] * (att["vertexcount"] * 2))
                if weighted:
                    count, i = 0, 0
                    while i < len(vertices):
                        bones_here = int(vertices[i])
                        count += bones_here
                        i += 1 + 4 * bones_here
                    length, setup = count * 2, None
                else:
                    length, setup = len(vertices), [v * scale for v in vertices]
                frames = []
                for k in keys:
                    frame = [0.0] * length
                    start = k.get("offset", 0)
                    for j, v in enumerate(k.get("vertices", [])):
                        frame[start + j] = v * scale
                    if setup:
                        frame = [a + b for a, b in zip(frame, setup)]
                    frames.append(frame)
                out.append({"type": 14, "frames": [k.get("time", 0) for k in keys], "curves": curve_marks(keys, 1),
                            "slot": names_index(slots, slot_name), "attachment": att_name, "vertices": frames})
    draw = folded(anim.get("draworder", []))
    if draw:
        orders = []
        for key in draw:
            offsets = key.get("offsets")
            if offsets is None:
                orders.append(None)
                continue
            n = len(slots)
            order, unchanged, nxt = [-1] * n, [], 0
            for entry in offsets:
                s = names_index(slots, entry["slot"])
                while nxt != s:
                    unchanged.append(nxt)
                    nxt += 1
                order[nxt + entry.get("offset", 0)] = nxt
                nxt += 1
            unchanged += list(range(nxt, n))
            for i in range(n - 1, -1, -1):
                if order[i] == -1:
                    order[i] = unchanged.pop()
            orders.append(order)
        out.append({"type": 22, "frames": [k.get("time", 0) for k in draw], "orders": orders})
    events = folded(anim.get("events", []))
    if events:
        data = {n: folded(e) for n, e in doc.get("events", {}).items()}
        listed = []
        for k in events:
            e = data[k["name"]]
            audio = "audio" in e
            listed.append({"name": k["name"], "time": k.get("time", 0), "int": k.get("int", e.get("int", 0)),
                           "float": k.get("float", e.get("float", 0)), "string": k.get("string", e.get("string")),
                           "volume": k.get("volume", 1) if audio else 0,
                           "balance": k.get("balance", 0) if audio else 0})
        out.append({"type": 23, "frames": [k.get("time", 0) for k in events], "events": listed})
    # The duration is the latest last-frame time.
    lasts = [t["frames"][-(len(t["frames"]) // len(t["curves"]) if "curves" in t else 1)] for t in out]
    duration = max(lasts + [0])
    return {"name": name, "duration": duration, "timelines": out}


def same(a, b, where):
    if isinstance(a, dict):
        if not isinstance(b, dict) or sorted(a) != sorted(b):
            sys.exit(f"{where}: keys {sorted(b) if isinstance(b, dict) else b} != {sorted(a)}")
        for k in a:
            same(a[k], b[k], f"{where}.{k}")
    elif isinstance(a, list):
        if not isinstance(b, list) or len(a) != len(b):
            sys.exit(f"{where}: {b} != {a}")
        for i, (x, y) in enumerate(zip(a, b)):
            same(x, y, f"{where}[{i}]")
    elif isinstance(a, (int, float)) and not isinstance(a, bool):
        if not isinstance(b, (int, float)) or not math.isclose(float(a), float(b), rel_tol=1e-6, abs_tol=1e-6):
            sys.exit(f"{where}: {b} != {a}")
    elif a != b:
        sys.exit(f"{where}: {b!r} != {a!r}")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        doc = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        dump = json.load(f)
    same(expected(doc, float(sys.argv[3])), dump, "skeleton")
    print("ok")


if __name__ == "__main__":
    main()
