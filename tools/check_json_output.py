#!/usr/bin/env python3
"""Checks the JSON text that the JSON built-ins wrote: every "<case>.json" file
in the directory given must parse with Python's json module (strictly: no NaN
or Infinity literals) and hold the value expected for that case. The JSON
tests write the files and run this script; it exits 1 on the first mismatch."""
import json
import os
import sys

MAX_DEPTH = 512  # the writer's nesting cap

TEXT = "h\u00e9llo \u20ac \U0001F600 \u65e5\u672c"
ESCAPES = "quote\" back\\ slash/ nl\n tab\t cr\r ctl\u0001 del\u007f"


def deep(levels):
    """512 nested arrays, the innermost holding null where the 513th stood."""
    v = [None]
    for _ in range(levels - 1):
        v = [v]
    return v


EXPECTED = {
    "scalars": [1, 2.5, -0.0, 1e-300, 1.7976931348623157e308, TEXT, ESCAPES, True, False, None, 7],
    "tagged": ["@@nan$$", "@@infinity$$", "@@-infinity$$", "@i64@20000000000001$i64$",
               "@i64@7fffffffffffffff$i64$", 1099511627776, -5, 2147483646, -2147483647],
    "nested_struct": {"name": "x", "list": [1, [2, [3]]], "inner": {"k": 2.5, "empty": {}}},
    "self_reference": {"a": 1, "self": None},
    "side_by_side": [[1, "s"], [1, "s"]],
    "deep": deep(MAX_DEPTH),
    "ds_map": {"k": "v", "n": 2, "list": [1, {"m": 1, "s": TEXT}], "map": {"x": None}},
    "filtered": {"a": 20, "b": [40, 60], "c": "text"},
    "top_null": None,
    "top_string": TEXT,
}


def same(a, b):
    """Equal values, with floats compared exactly (and -0.0 kept apart from 0)."""
    if isinstance(a, float) or isinstance(b, float):
        return isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool) \
            and not isinstance(b, bool) and float(a) == float(b) and str(float(a))[0] == str(float(b))[0]
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return type(a) is type(b) and a == b


def strict_constant(name):
    raise ValueError("non-standard constant %s" % name)


def main():
    sys.setrecursionlimit(20000)
    folder = sys.argv[1]
    checked = 0
    for entry in sorted(os.listdir(folder)):
        if not entry.endswith(".json"):
            continue
        case = entry[:-5].replace("_pretty", "")
        with open(os.path.join(folder, entry), "rb") as f:
            raw = f.read()
        try:
            value = json.loads(raw.decode("utf-8"), parse_constant=strict_constant)
        except ValueError as e:
            print("%s: does not parse: %s" % (entry, e))
            return 1
        if case not in EXPECTED:
            print("%s: no expected value for case %s" % (entry, case))
            return 1
        if not same(value, EXPECTED[case]):
            print("%s: got %r" % (entry, value)[:2000])
            return 1
        checked += 1
    if checked != 2 * len(EXPECTED):
        print("checked %d files, expected %d" % (checked, 2 * len(EXPECTED)))
        return 1
    print("checked %d files" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
