"""Encoder of the runner's vector sprite data (the SPRT kind-1 payload and
".qbs" files): header, items (shapes with style groups, fills and
subshapes; bitmaps), timeline frames with their display lists, run-length
collision masks. Coordinates of shapes are in twips (20 per pixel).

make_vector_fixtures.py builds the test fixtures with it."""

import struct


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def i32(v):
    return struct.pack("<i", v)


def f32(v):
    return struct.pack("<f", v)


def pad4(b):
    return b + b"\0" * ((4 - len(b) % 4) % 4)


def header(version, jpeg_tables=b""):
    """Version 4 is written without its version word (bit 31 clear)."""
    if version == 4:
        return u32(len(jpeg_tables)) + pad4(jpeg_tables)
    return u32(0x80000000 | len(jpeg_tables)) + u32(version) + pad4(jpeg_tables)


def solid(colour):
    return u32(1) + u32(colour)


def gradient(kind, stops, matrix=(1, 0, 0, 0, 1, 0), version=6, page_entry=-1):
    out = u32(2) + i32(kind)
    if version >= 8:
        out += i32(page_entry)
    out += b"".join(f32(v) for v in matrix) + u32(0) * 3 + u32(len(stops))
    return out + b"".join(u32(r) + u32(c) for r, c in stops)


def bitmap_fill(bitmap_id, matrix=(1, 0, 0, 0, 1, 0), mode=0):
    return u32(3) + i32(mode) + i32(bitmap_id) + b"".join(f32(v) for v in matrix) + u32(0) * 3


def subshape(version, fill_style, line_style, verts, tris, line_verts=(), line_tris=(), edges=(),
             fill_fringe=((), ()), line_fringe=((), ()), vertex_word=None):
    """verts: (x, y) in twips; tris: index triples; fringes: (edge pairs, offsets)."""
    f_edges, f_offsets = fill_fringe
    l_edges, l_offsets = line_fringe
    words = [0, fill_style, line_style, len(verts) if vertex_word is None else vertex_word, len(edges),
             len(tris), len(line_verts), len(line_tris)]
    if version >= 5:
        words += [len(f_edges), len(f_offsets)]
    if version >= 6:
        words += [len(l_edges), len(l_offsets)]
    out = b"".join(i32(w) if w < 0 else u32(w) for w in words)
    out += b"".join(f32(x) + f32(y) for x, y in verts)
    out += b"".join(u32(a) + u32(b) for a, b in edges)
    out += b"".join(u32(a) + u32(b) + u32(c) for a, b, c in tris)
    out += b"".join(f32(x) + f32(y) for x, y in line_verts)
    out += b"".join(u32(a) + u32(b) + u32(c) for a, b, c in line_tris)
    if version >= 5:
        out += b"".join(u32(a) + u32(b) for a, b in f_edges)
        out += b"".join(f32(x) + f32(y) for x, y in f_offsets)
    if version >= 6:
        out += b"".join(u32(a) + u32(b) for a, b in l_edges)
        out += b"".join(f32(x) + f32(y) for x, y in l_offsets)
    return out


def style_group(fills, line_colours, subshapes):
    return (u32(len(fills)) + u32(len(line_colours)) + u32(len(subshapes)) + b"".join(fills) +
            b"".join(u32(c) for c in line_colours) + b"".join(subshapes))


def shape_item(item_id, groups):
    return u32(1) + i32(item_id) + u32(0) * 4 + u32(len(groups)) + b"".join(groups)


def bitmap_item(item_id, fmt, width, height, data=b"", alpha=b"", colours=b"", version=6, page_entry=-1):
    out = u32(2) + i32(item_id) + i32(fmt) + i32(width) + i32(height)
    if version >= 8:
        return out + i32(page_entry)
    return out + u32(len(data)) + u32(len(alpha)) + u32(len(colours)) + pad4(data + alpha + colours)


def obj(item, depth, clip=0, matrix=(1, 0, 0, 0, 1, 0), multiply=(256, 256, 256, 256), add=(0, 0, 0, 0),
        bounds=(0, 0, 0, 0), has_shape=1):
    out = i32(has_shape) + i32(item) + i32(depth) + i32(clip)
    out += b"".join(i32(v) for v in multiply) + b"".join(i32(v) for v in add)
    out += b"".join(f32(v) for v in bounds) + b"".join(f32(v) for v in matrix) + u32(0) * 3
    return out


def timeline(frames, bounds, masks=(), width=0, height=0):
    """frames: lists of obj() records; bounds: (left, right, top, bottom) in twips."""
    out = u32(0) + u32(len(frames)) + b"".join(f32(v) for v in bounds)
    out += u32(len(masks)) + i32(width) + i32(height)
    for objects in frames:
        out += u32(len(objects)) + b"".join(f32(v) for v in bounds) + b"".join(objects)
    for m in masks:
        out += u32(len(m)) + pad4(bytes(m))
    return out


def vector_data(version, items, frames, bounds, masks=(), width=0, height=0, jpeg_tables=b""):
    return (header(version, jpeg_tables) + u32(len(items)) + b"".join(items) +
            timeline(frames, bounds, masks, width, height))


def sprt_payload(version, data):
    """A SPRT kind-1 payload below format 8: the format number, then the data."""
    return u32(version) + data


def square(x0, y0, x1, y1):
    """Two triangles of a rectangle in twips: (vertices, triangles)."""
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)], [(0, 1, 2), (0, 2, 3)]
