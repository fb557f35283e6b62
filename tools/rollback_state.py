#!/usr/bin/env python3
"""An independent reader and writer of the runner's rollback state format.

A saved rollback frame is a little-endian block without padding:

    frame u64, room s32, instance count s32, instance records,
    the previous inputs (their length is not stored), 72 bytes of random state
    (16 u32 state words, the index u32, the seed u32).

An instance record holds the built-in fields (184 bytes, 236 with the 13
path-and-timeline fields), the mouse-over s16, the last image number f32 and
a named value list of the variables. Values are a u32 kind word and a body by
kind; arrays and struct objects carry a one-byte reference kind (0 new with a
RefID, 1 back-reference, 2 the instance being read, 3 new without a RefID)
so shared and cyclic graphs keep their shape.

Uses:
  rollback_state.py cases
      prints value-graph cases made by this module's writer, each with its
      bytes, the canonical dump of the graph its reader builds from them and
      the bytes of writing that graph again; the runner's reader and writer
      must agree on all three (tests/rollback/rollback_python_test.cpp).
  rollback_state.py decode FILE [--inputs N]
      prints a block's header, records, variables (as dumps), inputs and
      random state.
  rollback_state.py seeds VALUES_DIR LOAD_DIR
      writes the fuzz seeds of the value reader and of LoadState from the
      cases above.

The dump is a text form both sides can build: n:/b: doubles (%.17g), s:hex
text, i: int32, l: int64, p: ptr, u undefined, z null, r: instance reference,
I: an instance object, S0 no object; objects numbered in order of first
meeting (a#K[...] arrays, o#K{...} structs, m#K(f=,self=) methods, c#K curves,
h#K channels, p#K points) and @K when met again; members sorted by name.
"""
import argparse
import struct
import sys

KIND_MASK = 0xFFFFFF
NUMBER, STRING, ARRAY, PTR, UNDEFINED, STRUCT, INT32, INT64, NULL, BOOL, REF = 0, 1, 2, 3, 5, 6, 7, 10, 12, 13, 15
OBJ_STRUCT, OBJ_INSTANCE, OBJ_METHOD, OBJ_ARRAY, OBJ_CURVE, OBJ_CHANNEL, OBJ_POINT = 0, 1, 3, 5, 11, 12, 13
REF_NEW, REF_BACK, REF_SELF, REF_UNRECORDED = 0, 1, 2, 3
INSTANCE_TYPE = 0x4000001
MAX_NESTING = 1024


class Malformed(Exception):
    pass


# ---- the graph ------------------------------------------------------------------------------------

class V:
    """A script value: its whole kind word and what it holds."""

    def __init__(self, kind, data=None):
        self.kind, self.data = kind, data


class Arr:
    def __init__(self, elements=None):
        self.elements = list(elements or [])


class Obj:
    """A struct-like object: plain struct, method, curve, channel or point."""

    def __init__(self, okind=OBJ_STRUCT, members=None, **body):
        self.okind = okind
        self.members = dict(members or {})
        self.fn = body.get("fn", -1)
        self.self_value = body.get("self_value")  # a V, or None when unbound
        self.name = body.get("name", b"")
        self.asset = body.get("asset", 0)
        self.channels = body.get("channels", [])  # Obj(OBJ_CHANNEL) each, inline
        self.ctype = body.get("ctype", 0)
        self.iterations = body.get("iterations", 16)
        self.points = body.get("points", [])  # Obj(OBJ_POINT) each, inline
        self.floats = body.get("floats", (0.0,) * 6)


class Inst:
    def __init__(self, iid, object_index=0):
        self.id, self.object_index = iid, object_index


def num(d):
    return V(NUMBER, float(d))


def text(s):
    return V(STRING, s.encode() if isinstance(s, str) else s)


def struct_of(obj):
    return V(STRUCT, obj)


def array_of(arr):
    return V(ARRAY, arr)


def ref(iid, type_id=INSTANCE_TYPE):
    return V(REF, (type_id << 32) | (iid & 0xFFFFFFFF))


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


# ---- variable ids -------------------------------------------------------------------------------

class Names:
    """Variable ids in order of first use: lists are written in id order."""

    def __init__(self):
        self.order = []

    def id(self, name):
        if name not in self.order:
            self.order.append(name)
        return self.order.index(name)


# ---- writer -------------------------------------------------------------------------------------

class Writer:
    def __init__(self, names, managed=(), self_instance=None):
        self.out = bytearray()
        self.names = names
        self.positions = {inst.id: i for i, inst in enumerate(managed)}
        self.self_instance = self_instance
        self.next_ref = 0
        self.table = {}

    def put(self, fmt, value):
        self.out += struct.pack("<" + fmt, value)

    def string(self, data):
        self.out += (b"\x04" if data is None else data) + b"\x00"

    def value(self, v):
        k = v.kind & KIND_MASK
        if k == REF:
            iid = struct.unpack("<i", struct.pack("<I", v.data & 0xFFFFFFFF))[0]
            if self.positions:
                if iid in self.positions:
                    self.put("I", v.kind)
                    self.put("i", self.positions[iid])
                else:
                    self.put("i", UNDEFINED)
            else:
                self.put("I", v.kind)
                self.put("i", iid)
            return
        self.put("I", v.kind)
        if k in (NUMBER, BOOL):
            self.put("d", v.data)
        elif k == STRING:
            self.string(v.data)
        elif k == ARRAY:
            if v.data is None:
                self.put("B", REF_UNRECORDED)
                self.put("i", 0)
            elif not self.object_ref(v.data):
                self.put("i", len(v.data.elements))
                for e in v.data.elements:
                    self.value(e)
        elif k in (PTR, INT64):
            self.put("Q", v.data & 0xFFFFFFFFFFFFFFFF)
        elif k in (UNDEFINED, NULL):
            pass
        elif k == STRUCT:
            self.struct(v.data)
        elif k == INT32:
            self.put("i", v.data)
        else:
            raise Malformed("Can't serialize RValue with kind=%d" % v.kind)

    def object_ref(self, obj):
        """The header; True when no body follows."""
        if obj is self.self_instance:
            self.put("B", REF_SELF)
            return True
        if id(obj) in self.table:
            self.put("B", REF_BACK)
            self.put("i", self.table[id(obj)][0])
            return True
        self.put("B", REF_NEW)
        self.put("i", self.next_ref)
        self.table[id(obj)] = (self.next_ref, obj)  # the object is kept so its id stays unique
        self.next_ref += 1
        return False

    def struct(self, obj):
        self.put("i", 1 if obj is None else 0)
        if obj is None:
            return
        if isinstance(obj, Inst):
            self.put("i", OBJ_INSTANCE)
            self.put("i", -1 if obj is self.self_instance else obj.id)
            self.put("i", obj.object_index)
            return
        self.put("i", obj.okind)
        if self.object_ref(obj):
            return
        if obj.okind == OBJ_METHOD:
            self.put("i", obj.fn)
            self.put("i", 0 if obj.self_value is None else 1)
            if obj.self_value is not None:
                self.value(obj.self_value)
        elif obj.okind == OBJ_CURVE:
            self.string(obj.name)
            self.put("i", len(obj.channels))
            self.put("i", 1 if obj.asset else 0)
            for c in obj.channels:
                self.channel(c)
        elif obj.okind == OBJ_CHANNEL:
            self.channel(obj)
        elif obj.okind == OBJ_POINT:
            for f in obj.floats:
                self.put("f", f)
        self.members(obj.members)

    def channel(self, c):
        self.string(c.name)
        self.put("i", c.ctype)
        self.put("i", c.iterations)
        self.put("i", len(c.points))
        for p in c.points:
            for f in p.floats:
                self.put("f", f)

    def members(self, members):
        entries = sorted(members.items(), key=lambda e: self.names.id(e[0]))
        self.put("i", len(entries))
        for name, v in entries:
            self.string(name.encode())
            self.value(v)


# ---- reader -------------------------------------------------------------------------------------

class Reader:
    def __init__(self, data, mapping=None, instances=None, self_instance=None):
        self.data, self.pos = bytes(data), 0
        self.mapping = list(mapping or [])
        self.instances = {i.id: i for i in (instances or [])}
        self.self_instance = self_instance
        self.table = {}
        self.depth = 0

    def get(self, fmt):
        size = struct.calcsize("<" + fmt)
        if self.pos + size > len(self.data):
            raise Malformed("ends early")
        (v,) = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += size
        return v

    def count(self, least_each):
        n = self.get("i")
        if n < 0 or n * least_each > len(self.data) - self.pos:
            raise Malformed("Invalid length %d (malformed input?)" % n)
        return n

    def string(self):
        end = self.data.find(b"\x00", self.pos)
        if end < 0:
            raise Malformed("ends early")
        s = self.data[self.pos:end]
        self.pos = end + 1
        return s

    def value(self):
        self.depth += 1
        try:
            if self.depth > MAX_NESTING:
                raise Malformed("nested deeper than %d levels" % MAX_NESTING)
            return self._value()
        finally:
            self.depth -= 1

    def _value(self):
        kind = self.get("i") & 0xFFFFFFFF
        k = kind & KIND_MASK
        if k in (NUMBER, BOOL):
            return V(kind, self.get("d"))
        if k == STRING:
            return V(kind, self.string())
        if k in (PTR, INT64):
            return V(kind, self.get("Q"))
        if k == INT32:
            return V(kind, self.get("i"))
        if k in (UNDEFINED, NULL):
            return V(kind)
        if k == STRUCT:
            return V(kind, self.struct())
        if k == ARRAY:
            header, arr = self.object_ref(OBJ_ARRAY)
            if header:
                return V(kind, arr)
            n = self.count(4)
            arr.elements = [None] * n
            for i in range(n):
                arr.elements[i] = self.value()
            return V(kind, arr)
        if k == REF:
            n = self.get("i")
            if self.mapping:
                if not 0 <= n < len(self.mapping):
                    raise Malformed("Instance mapping is enabled but we tried to deserialise an out of range "
                                    "index. %d is not in [0, %d]." % (n, len(self.mapping)))
                n = self.mapping[n]
            return V(kind, (INSTANCE_TYPE << 32) | (n & 0xFFFFFFFF))
        raise Malformed("Invalid RValue in deserialisation.")

    def object_ref(self, okind):
        """(True, resolved object) or (False, new object whose body follows)."""
        rk = self.get("B")
        if rk == REF_NEW:
            refid = self.get("i")
            obj = self.create(okind)
            if okind == OBJ_METHOD:
                # Recorded before its bound self is read, so a self that holds
                # the method finds it.
                self.table[refid] = obj
                obj.fn = self.get("i")
                if self.get("i") >= 1:
                    obj.self_value = self.value()
            else:
                self.table[refid] = obj
            return False, obj
        if rk == REF_BACK:
            refid = self.get("i")
            obj = self.table.get(refid)
            if obj is None or isinstance(obj, Arr) != (okind == OBJ_ARRAY):
                raise Malformed("RefID %d has no object (malformed input?)." % refid)
            return True, obj
        if rk == REF_SELF:
            return True, self.self_instance
        if rk == REF_UNRECORDED:
            return False, self.create(okind)
        raise Malformed("Invalid ReferenceKind %d (malformed input?)." % rk)

    @staticmethod
    def create(okind):
        if okind == OBJ_ARRAY:
            return Arr()
        if okind in (OBJ_STRUCT, OBJ_METHOD, OBJ_CURVE, OBJ_CHANNEL, OBJ_POINT):
            return Obj(okind)
        raise Malformed("No idea how to create OBJECT_KIND=%d." % okind)

    def struct(self):
        if self.get("i") >= 1:
            return None
        okind = self.get("i")
        if okind == OBJ_INSTANCE:
            iid, _ = self.get("i"), self.get("i")
            if iid == -1:
                return self.self_instance
            return self.instances.get(iid)  # a missing one stays empty until resolved
        header, obj = self.object_ref(okind)
        if header:
            return obj
        if okind == OBJ_CURVE:
            obj.name = self.string()
            n = self.count(13)
            obj.asset = 1 if self.get("i") >= 1 else 0
            obj.channels = [self.channel() for _ in range(n)]
        elif okind == OBJ_CHANNEL:
            self.channel(obj)
        elif okind == OBJ_POINT:
            obj.floats = tuple(self.get("f") for _ in range(6))
        self.members(obj)
        return obj

    def channel(self, into=None):
        c = into or Obj(OBJ_CHANNEL)
        c.name = self.string()
        c.ctype, c.iterations = self.get("i"), self.get("i")
        n = self.count(24)
        c.points = [Obj(OBJ_POINT, floats=tuple(self.get("f") for _ in range(6))) for _ in range(n)]
        return c

    def members(self, obj):
        for _ in range(self.count(5)):
            name = self.string().decode("utf-8", "replace")
            obj.members[name] = self.value()


# ---- dump ----------------------------------------------------------------------------------------

def g17(d):
    return "%.17g" % d


def dump(v, seen):
    k = v.kind & KIND_MASK
    if k == NUMBER:
        return "n:" + g17(v.data)
    if k == BOOL:
        return "b:" + g17(v.data)
    if k == STRING:
        return "s:" + (v.data or b"\x04").hex()
    if k == INT32:
        return "i:%d" % v.data
    if k == INT64:
        return "l:%d" % struct.unpack("<q", struct.pack("<Q", v.data))[0]
    if k == PTR:
        return "p:%d" % v.data
    if k == UNDEFINED:
        return "u"
    if k == NULL:
        return "z"
    if k == REF:
        return "r:%d" % struct.unpack("<i", struct.pack("<I", v.data & 0xFFFFFFFF))[0]
    if k == ARRAY:
        arr = v.data
        if id(arr) in seen:
            return "@%d" % seen[id(arr)]
        seen[id(arr)] = len(seen)
        return "a#%d[%s]" % (seen[id(arr)], ",".join(dump(e, seen) for e in arr.elements))
    if k == STRUCT:
        return dump_object(v.data, seen)
    return "?%d" % v.kind


def dump_point(p):
    return "(" + ",".join("%.9g" % f32(f) for f in p.floats) + ")"


def dump_channel(c):
    return "(%s,%d,%d,[%s])" % (c.name.hex(), c.ctype, c.iterations, ",".join(dump_point(p) for p in c.points))


def dump_object(obj, seen):
    if obj is None:
        return "S0"
    if isinstance(obj, Inst):
        return "I:%d" % obj.id
    if id(obj) in seen:
        return "@%d" % seen[id(obj)]
    k = seen[id(obj)] = len(seen)
    if obj.okind == OBJ_METHOD:
        head = "m#%d(f=%d,self=%s)" % (k, obj.fn, "-" if obj.self_value is None else dump(obj.self_value, seen))
    elif obj.okind == OBJ_CURVE:
        head = "c#%d(%s,%d,[%s])" % (k, obj.name.hex(), obj.asset, ",".join(dump_channel(c) for c in obj.channels))
    elif obj.okind == OBJ_CHANNEL:
        head = "h#%d%s" % (k, dump_channel(obj))
    elif obj.okind == OBJ_POINT:
        head = "p#%d%s" % (k, dump_point(obj))
    else:
        head = "o#%d" % k
    body = "".join("%s=%s;" % (name, dump(obj.members[name], seen)) for name in sorted(obj.members))
    return head + "{" + body + "}"


# ---- cases ---------------------------------------------------------------------------------------

SELF = Inst(100077, 0)


def cases():
    """(name, instances, mapping on, bytes of the graph, graph)"""
    out = []
    names = Names()

    def case(name, v, instances=(), mapping=False, forged=None):
        w = Writer(names, instances if mapping else (), SELF)
        w.value(v)
        out.append((name, list(instances), mapping, forged if forged is not None else bytes(w.out)))

    every = Obj(members={
        "number": num(2.5), "flag": V(BOOL, 1.0), "word": text("h\u00e9"), "small": V(INT32, -7),
        "big": V(INT64, 1 << 40), "pointer": V(PTR, 0x1234), "nothing": V(UNDEFINED), "none": V(NULL),
        "list": array_of(Arr([num(1), text("x"), V(INT64, -2)])),
    })
    case("every_kind", struct_of(every))

    shared = Obj(members={"n": num(1)})
    case("shared_struct", struct_of(Obj(members={"a": struct_of(shared), "b": struct_of(shared)})))

    a, b = Obj(), Obj()
    a.members["other"] = struct_of(b)
    b.members.update(other=struct_of(a), me=struct_of(b))
    case("cyclic_structs", struct_of(a))

    loop = Arr([num(1)])
    loop.elements.append(array_of(loop))
    case("shared_and_cyclic_array", struct_of(Obj(members={"left": array_of(loop), "right": array_of(loop)})))

    case("missing_array", V(ARRAY, None))

    case("self_instance", struct_of(Obj(members={"me": struct_of(SELF)})))
    # A struct header naming the instance being read reads back as that instance.
    w = Writer(names)
    for fmt, value in (("I", STRUCT), ("i", 0), ("i", OBJ_STRUCT), ("B", REF_SELF)):
        w.put(fmt, value)
    case("self_reference_kind", V(UNDEFINED), forged=bytes(w.out))

    kept, other = Inst(100042), Inst(100043)
    refs = Obj(members={"mine": ref(100042), "outside": ref(100009), "sprite": ref(100043, 0x1000001),
                        "object": struct_of(kept)})
    case("instance_refs_mapped", struct_of(refs), [kept, other], True)
    case("instance_refs_unmapped",
         struct_of(Obj(members={"raw": ref(100009), "object": struct_of(kept), "gone": struct_of(Inst(100050))})),
         [kept])

    # A built-in's method carries the built-in's argument count as its own
    # member "length" (the runner's function 0 in the test takes none).
    length = {"length": num(0)}
    target = Obj(members={"n": num(1)})
    case("method_bound", struct_of(Obj(OBJ_METHOD, length, fn=0, self_value=struct_of(target))))
    case("method_unbound", struct_of(Obj(OBJ_METHOD, length, fn=0)))
    holder = Obj()
    method = Obj(OBJ_METHOD, length, fn=0, self_value=struct_of(holder))
    holder.members["m"] = struct_of(method)
    case("method_self_cyclic", struct_of(method))

    p0 = Obj(OBJ_POINT, floats=(0.0, 0.0, 0.0, 0.0, 0.1, 0.0))
    p1 = Obj(OBJ_POINT, floats=(1.0, 1.0, -0.1, 0.0, 0.0, 0.0))
    channel = Obj(OBJ_CHANNEL, name=b"x", ctype=1, iterations=16, points=[p0, p1])
    curve = Obj(OBJ_CURVE, name=b"ease", asset=1, channels=[channel])
    case("curve_channel_point", struct_of(Obj(members={
        "curve": struct_of(curve), "channel": struct_of(Obj(OBJ_CHANNEL, name=b"y", points=[p1])),
        "point": struct_of(Obj(OBJ_POINT, floats=(0.5, 2.0, 0.0, 0.0, 0.0, 0.0)))})))
    return names, out


def print_cases():
    names, out = cases()
    print("names " + " ".join(names.order))
    print("self %d %d" % (SELF.id, SELF.object_index))
    for name, instances, mapping, data in out:
        r = Reader(data, [i.id for i in instances] if mapping else None, instances, SELF)
        v = r.value()
        assert r.pos == len(data), name
        w = Writer(names, instances if mapping else (), SELF)
        w.value(v)
        print("case " + name)
        print("instances " + " ".join(str(i.id) for i in instances))
        print("mapping %d" % (1 if mapping else 0))
        print("bytes " + data.hex())
        print("dump " + dump(v, {}))
        print("rewrite " + bytes(w.out).hex())


# ---- blocks --------------------------------------------------------------------------------------

F32_FIELDS = ("sequencePos lastSequencePos sequenceDir imageindex imagespeed imagescalex imagescaley imageangle "
              "imagealpha").split()
F32_FIELDS2 = ("depth x y xstart ystart xprevious yprevious direction speed friction gravitydir gravity hspeed vspeed "
               "bbox_left bbox_right bbox_top bbox_bottom").split()


def read_record(r):
    rec = {"flags": r.get("I"), "objectindex": r.get("i"), "spriteindex": r.get("i")}
    for name in F32_FIELDS:
        rec[name] = r.get("f")
    rec["imageblend"], rec["maskindex"] = r.get("I"), r.get("i")
    for name in F32_FIELDS2:
        rec[name] = r.get("f")
    rec["persistent"] = r.get("i")
    rec["timers"] = [r.get("i") for _ in range(12)]
    rec["path"] = None
    if r.get("i") >= 1:
        rec["path"] = [r.get("i"), *(r.get("f") for _ in range(5)), r.get("i"), r.get("f"), r.get("f"), r.get("i"),
                       *(r.get("f") for _ in range(3))]
    rec["mouseover"], rec["lastimagenumber"] = r.get("h"), r.get("f")
    holder = Obj()
    r.members(holder)
    rec["variables"] = holder.members
    return rec


def write_record(w, rec):
    """An instance record from a dict of read_record's fields (missing ones zero)."""
    w.put("I", rec.get("flags", 0x200000))
    w.put("i", rec.get("objectindex", 0))
    w.put("i", rec.get("spriteindex", -1))
    for name in F32_FIELDS:
        w.put("f", rec.get(name, 0.0))
    w.put("I", rec.get("imageblend", 0xFFFFFF))
    w.put("i", rec.get("maskindex", -1))
    for name in F32_FIELDS2:
        w.put("f", rec.get(name, 0.0))
    w.put("i", rec.get("persistent", 0))
    for t in rec.get("timers", [-1] * 12):
        w.put("i", t)
    path = rec.get("path")
    w.put("i", 0 if path is None else 1)
    if path is not None:
        for fmt, v in zip("ifffffiffifff", path):
            w.put(fmt, v)
    w.put("h", rec.get("mouseover", 0))
    w.put("f", rec.get("lastimagenumber", 0.0))
    w.members(rec.get("variables", {}))


def encode_block(frame, room, records, names, managed=(), inputs=b"", random=(0,) * 18):
    w = Writer(names, managed)
    w.put("Q", frame)
    w.put("i", room)
    w.put("i", len(records))
    for rec in records:
        write_record(w, rec)
    w.out += inputs
    w.out += struct.pack("<18I", *random)
    return bytes(w.out)


def write_seeds(values_dir, load_dir):
    """Fuzz seeds: each value case behind its mode byte (bit 0: instance
    mapping on), and blocks of records holding those values behind theirs
    (bit 0: an id list is given)."""
    import os
    names, out = cases()
    os.makedirs(values_dir, exist_ok=True)
    os.makedirs(load_dir, exist_ok=True)
    for name, instances, mapping, data in out:
        with open(os.path.join(values_dir, name), "wb") as f:
            f.write(bytes([1 if mapping else 0]) + data)
    shared = Obj(members={"n": num(1)})
    records = [
        {"x": 10.0, "y": 20.0, "timers": [5] + [-1] * 11, "variables": {"bag": struct_of(shared), "hp": num(3)}},
        {"x": 30.0, "y": 40.0, "path": [0, 0.25, 0.0, 2.0, 1.0, 0.0, 0, 0.0, 0.0, 0, 0.0, 3.0, 1.0],
         "variables": {"bag": struct_of(shared), "friend": ref(100001)}},
    ]
    blocks = {"empty": encode_block(5, 0, [], names), "two_records": encode_block(9, 0, records, names),
              "other_room": encode_block(3, 1, records[:1], names)}
    for name, data in blocks.items():
        for mode in (0, 1):
            with open(os.path.join(load_dir, "%s_%d" % (name, mode)), "wb") as f:
                f.write(bytes([mode]) + data)


def decode_block(data, inputs):
    """The block's parts; the records are read without instance mapping."""
    tail = inputs + 72
    if len(data) < 16 + tail:
        raise Malformed("block of %d bytes is shorter than its header and tail" % len(data))
    r = Reader(data[:len(data) - tail])
    frame, room, count = r.get("Q"), r.get("i"), r.get("i")
    records = [read_record(r) for _ in range(count)]
    if r.pos != len(r.data):
        raise Malformed("%d bytes left after the records" % (len(r.data) - r.pos))
    random = struct.unpack_from("<18I", data, len(data) - 72)
    return {"frame": frame, "room": room, "records": records, "inputs": data[len(data) - tail:len(data) - 72],
            "random": random}


def print_block(block):
    print("frame %d room %d instances %d" % (block["frame"], block["room"], len(block["records"])))
    seen = {}  # RefIDs span the whole block
    for i, rec in enumerate(block["records"]):
        path = rec["path"]
        print("record %d flags 0x%x object %d x %s y %s persistent %d timers %s path %s" % (
            i, rec["flags"], rec["objectindex"], "%.9g" % rec["x"], "%.9g" % rec["y"], rec["persistent"],
            ",".join(map(str, rec["timers"])),
            "-" if path is None else "%d:%.9g:%d" % (path[0], path[1], path[9])))
        for name in sorted(rec["variables"]):
            print("  %s = %s" % (name, dump(rec["variables"][name], seen)))
    print("inputs " + (block["inputs"].hex() or "-"))
    print("random seed %d index %d" % (block["random"][17], block["random"][16]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("cases")
    seeds = sub.add_parser("seeds")
    seeds.add_argument("values_dir")
    seeds.add_argument("load_dir")
    decode = sub.add_parser("decode")
    decode.add_argument("file")
    decode.add_argument("--inputs", type=int, default=0)
    args = parser.parse_args()
    if args.command == "cases":
        print_cases()
        return 0
    if args.command == "seeds":
        write_seeds(args.values_dir, args.load_dir)
        return 0
    with open(args.file, "rb") as f:
        data = f.read()
    try:
        print_block(decode_block(data, args.inputs))
    except Malformed as e:
        print("malformed: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
