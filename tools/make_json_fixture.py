#!/usr/bin/env python3
"""Writes tests/fixtures/json_inputs.jsonl: JSON texts written by Python's json
module, each with the script value that json_parse must make of it.

One JSON object per line: {"name", "input" (the JSON text), "expected"}. The
expected value is written in the tests' compact text of values: numbers with
17 significant digits, int64 values with a trailing "L", strings in double
quotes without escaping, arrays as [a,b], structs as {name:value} with the
names sorted, JSON null as undefined. Integers below 2^31 in magnitude become
numbers, others int64 values (clamped to 64 bits as json-c reads them); the
tagged strings become the values they stand for. Run once; the output is
committed."""
import json
import os
import random
import sys

sys.setrecursionlimit(20000)

MAX_DEPTH = 512  # the readers' nesting cap
I64_MIN, I64_MAX = -2 ** 63, 2 ** 63 - 1


def show_number(x):
    return "%.17g" % x


def show_tag(text):
    """The compact text of a tagged string, None when it is no tag, or "" when
    it is a malformed int64 tag (no value: the caller's default stays)."""
    if text in ("@@nan$$", "@@infinity$$", "@@-infinity$$"):
        return {"@@nan$$": "nan", "@@infinity$$": "inf", "@@-infinity$$": "-inf"}[text]
    if text.startswith("@i64@"):
        digits = ""
        for c in text[5:]:
            if c not in "0123456789abcdefABCDEF":
                break
            digits += c
        if len(text) >= 11 and text.endswith("$i64$") and digits:
            bits = int(digits, 16) % 2 ** 64
            return "%dL" % (bits - 2 ** 64 if bits >= 2 ** 63 else bits)
        return ""
    return None


def show(v, default="undefined"):
    if v is None:
        return "undefined"
    if v is True or v is False:
        return "true" if v else "false"
    if isinstance(v, int):
        if -2 ** 31 < v < 2 ** 31:
            return show_number(v)
        return "%dL" % min(max(v, I64_MIN), I64_MAX)
    if isinstance(v, float):
        return show_number(v)
    if isinstance(v, str):
        tag = show_tag(v)
        if tag is None:
            return '"%s"' % v
        return tag if tag else default
    if isinstance(v, list):
        return "[" + ",".join(show(x, "0") for x in v) + "]"
    return "{" + ",".join("%s:%s" % (k, show(v[k], "0")) for k in sorted(v)) + "}"


def nested_lists(depth, inner):
    v = inner
    for _ in range(depth):
        v = [v]
    return v


def nested_objects(depth):
    v = {"leaf": 1}
    for i in range(depth - 1):
        v = {"k%d" % (i % 3): v}
    return v


random.seed(20240612)
cases = [
    ("nested", json.dumps({"a": [1, 2.5, {"b": None, "c": True}], "d": "x", "e": {}, "f": []})),
    ("unicode_escaped", json.dumps({"s": "h\u00e9llo \u20ac \U0001F600 \u65e5\u672c"}, ensure_ascii=True)),
    ("unicode_raw", json.dumps({"s": "h\u00e9llo \u20ac \U0001F600 \u65e5\u672c"}, ensure_ascii=False)),
    ("escapes", json.dumps(["quote\" back\\ slash/ nl\n tab\t cr\r bs\b ff\f ctl\u0001"])),
    ("big_integers", json.dumps([2 ** 31 - 1, -(2 ** 31 - 1), 2 ** 31, -2 ** 31, 2 ** 53 + 1, I64_MAX, I64_MIN,
                                 2 ** 63, 2 ** 64 + 5, 2 ** 70, -2 ** 70, 0, -7])),
    ("floats", json.dumps([0.1, -2.5e-300, 1.7976931348623157e308, 5e-324, -0.0, 1e21, 123456.789, 1.0])),
    ("random_floats", json.dumps([random.uniform(-1e6, 1e6) for _ in range(200)] +
                                 [random.random() * 10 ** random.randint(-300, 300) for _ in range(100)])),
    ("deep_lists_at_cap", json.dumps(nested_lists(MAX_DEPTH - 1, [1]))),
    ("deep_objects", json.dumps(nested_objects(300))),
    ("pretty", json.dumps({"list": [1, [2, [3]]], "name": "n", "flag": False, "none": None}, indent=4, sort_keys=True)),
    ("top_number", json.dumps(3)),
    ("top_string", json.dumps("just text")),
    ("top_null", json.dumps(None)),
    ("top_true", json.dumps(True)),
    ("top_empty_list", json.dumps([])),
    ("top_empty_object", json.dumps({})),
    ("tags", json.dumps(["@@nan$$", "@@infinity$$", "@@-infinity$$", "@i64@20000000000001$i64$",
                         "@i64@ffffffffffffffff$i64$", "@i64@zz", "@i64@0000000000000000", "@other", "@"])),
    ("tag_members", json.dumps({"big": "@i64@12$i64$", "short": "@i64@1$i64$", "inf": "@@infinity$$"})),
    ("top_malformed_tag", json.dumps("@i64@zz")),
    ("duplicate_keys", '{"a": 1, "b": 2, "a": 3}'),
    ("whitespace", ' \n\t[ 1 ,\r\n 2 ] \n'),
]

out = os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "json_inputs.jsonl")
with open(out, "w", encoding="utf-8") as f:
    for name, text in cases:
        f.write(json.dumps({"name": name, "input": text, "expected": show(json.loads(text))}, ensure_ascii=True) + "\n")
print("wrote %d cases to %s" % (len(cases), os.path.normpath(out)))
