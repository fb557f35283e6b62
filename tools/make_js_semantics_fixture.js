#!/usr/bin/env node
// Writes tests/fixtures/js_semantics.txt: what a JavaScript engine gives for
// Number(x), String(x), x == y, x === y, x < y and x + y over a table of
// primitive operands and a few objects with valueOf / toString, together with
// the order in which the objects' methods were called. The core tests check
// the language's conversions and comparisons against it.
//
// Run from anywhere:  node tools/make_js_semantics_fixture.js
//
// Line format (fields separated by tabs):
//   operand <name> <value>                            a primitive operand
//   object  <name> valueOf=<ret>|- toString=<ret>|-   an object with no prototype;
//                                                     "-" means no such member
//   <op> <x> <y> <result> <calls>                     one row; y is "-" for Number/String
// A value is n:<number> (-0 written as -0), s:<JSON string>, b:true / b:false,
// null, undefined, or obj (a fresh object, for a method's return value).
// A result is a value, u for the undefined outcome of "<" (either side NaN),
// or throw:<error name>. <calls> lists the methods called, in order, as
// <object>.<method> joined by commas, or - when none ran.
"use strict";

const fs = require("fs");
const path = require("path");

const OUT = path.join(__dirname, "..", "tests", "fixtures", "js_semantics.txt");

const primitives = [
    ["zero", 0], ["minus_zero", -0], ["one", 1], ["nan", NaN], ["inf", Infinity], ["minus_inf", -Infinity],
    ["e21", 1e21], ["point3", 0.1 + 0.2], ["twelve", 12], ["thousand", 1000],
    ["empty", ""], ["s_one", "1"], ["s_twelve", " 12 "], ["s_hex", "0x1F"], ["s_e3", "1e3"], ["s_abc", "abc"],
    ["s_inf", "Infinity"],
    ["true", true], ["false", false], ["null", null], ["undefined", undefined],
];

// Each member returns a primitive or, with OBJ, a fresh object.
const OBJ = Symbol("a fresh object");
const objects = [
    ["num_first", { valueOf: 42, toString: "str" }],  // valueOf answers
    ["obj_value", { valueOf: OBJ, toString: "7" }],  // valueOf gives no primitive
    ["text_only", { toString: "12" }],
    ["value_only", { valueOf: "5" }],
    ["bool_value", { valueOf: true, toString: "x" }],
];

function encode(v) {
    if (v === null) return "null";
    if (v === undefined) return "undefined";
    switch (typeof v) {
        case "number": return "n:" + (Object.is(v, -0) ? "-0" : String(v));
        case "string": return "s:" + JSON.stringify(v);
        case "boolean": return "b:" + v;
        default: return "obj";  // OBJ
    }
}

let calls = [];
const operands = [];
const lines = ["# Made by tools/make_js_semantics_fixture.js; do not edit."];

for (const [name, value] of primitives) {
    operands.push({ name, make: () => value });
    lines.push(["operand", name, encode(value)].join("\t"));
}
for (const [name, members] of objects) {
    const fields = ["object", name];
    for (const member of ["valueOf", "toString"]) {
        fields.push(member + "=" + (Object.hasOwn(members, member) ? encode(members[member]) : "-"));
    }
    lines.push(fields.join("\t"));
    const obj = Object.create(null);
    for (const member of Object.keys(members)) {
        const ret = members[member];
        obj[member] = function () {
            calls.push(name + "." + member);
            return ret === OBJ ? {} : ret;
        };
    }
    operands.push({ name, make: () => obj });
}

// Runs f, giving its encoded result and the calls made meanwhile.
function record(f) {
    calls = [];
    let result;
    try {
        result = f();
    } catch (e) {
        result = { thrown: e.name };
    }
    const made = calls.length ? calls.join(",") : "-";
    const text = result && result.thrown ? "throw:" + result.thrown : result === "u" ? "u" : encode(result);
    return [text, made];
}

function row(op, x, y, f) {
    const [result, made] = record(f);
    lines.push([op, x.name, y ? y.name : "-", result, made].join("\t"));
}

for (const x of operands) {
    row("Number", x, null, () => Number(x.make()));
    row("String", x, null, () => String(x.make()));
}
for (const x of operands) {
    for (const y of operands) {
        const a = x.make(), b = y.make();
        row("==", x, y, () => a == b);
        row("===", x, y, () => a === b);
        row("<", x, y, () => {
            const below = a < b;
            if (below) return true;
            // false from both a < b and a >= b: the comparison was undefined.
            const saved = calls;
            calls = [];
            const undef = !(a >= b);
            calls = saved;
            return undef ? "u" : false;
        });
        row("+", x, y, () => a + b);
    }
}

fs.mkdirSync(path.dirname(OUT), { recursive: true });
fs.writeFileSync(OUT, lines.join("\n") + "\n");
console.log("wrote " + (lines.length - 1) + " lines to " + OUT);
