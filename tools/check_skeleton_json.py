#!/usr/bin/env python3
"""Checks what the skeleton reader stored against the document as Python's
json module reads it: check_skeleton_json.py DOCUMENT DUMP SCALE. DUMP is the
JSON the reader's test wrote (bones, slots, constraints, skins and events with
their stored values); the expected values come from the document with the
reader's defaults applied and lengths times SCALE. Exits 1 on a mismatch."""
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
    return out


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
