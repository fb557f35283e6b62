// The vertex builder: the built-ins that write vertices into a vertex buffer
// (vertex_position ... vertex_ubyte4) and the ones that submit and freeze it,
// each in two forms that release mode swaps under the same name
// (VertexBuffer_RegisterFastBuiltins):
//   - validating: the argument count, a live unfrozen buffer being written,
//     and the element found in the format by usage and type (or by type for
//     vertex_float1..4 and vertex_ubyte4), so elements may come in any order
//     (out of order logs a warning) and a vertex completes once every element
//     of the format is written;
//   - fast: writes blindly at the write position in format order, packed;
//     it keeps one cheap check (a live, unfrozen buffer being written, with
//     room made for the element) and raises the validating form's text.
// Values: floats as 32-bit floats; vertex_colour the low 24 bits with alpha
// x 255 (truncated, clamped) on top; vertex_argb 0xAARRGGBB with red and blue
// exchanged; vertex_ubyte4 the low byte of each value.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

struct RValue;

// One swappable built-in: its name, both forms and its argument count.
struct VertexWriterRow {
    const char* name;
    BuiltinFn validating;
    BuiltinFn fast;
    int32_t argCount;
};
// The 15 rows, in registration order: the writers, vertex_submit,
// vertex_submit_ext, vertex_freeze.
const VertexWriterRow* VertexBuilder_Rows(int32_t* count);

// The vertex-buffer index an argument names (a "vertex buffer" reference or a number).
int32_t VertexBuilder_BufferIndex(const RValue* args, int32_t position);
