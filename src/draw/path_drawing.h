// Drawing a path (world/path.h) as one line strip in the current draw colour
// and alpha at the current depth: k vertices, k = a quarter of the length
// rounded half to even, placed at t = j / v for j = 0 .. v - 1 (v = k, or
// k + 1 when the path is closed), so the line stops at t = (v - 1) / v. A
// path of length 2 or less draws nothing. With the absolute flag the path
// is drawn where it lies, offset by (x, y); without it, with its start at
// (x, y). A strip longer than the batcher holds goes out in pieces that
// share their end vertices; past kMaxPathVertices the strip is cut there.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

class CPath;

constexpr int32_t kMaxPathVertices = 1 << 22;

void Path_Draw(const CPath* path, bool absolute, float x, float y);

// draw_path(path, x, y, absolute).
void F_DrawPath(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
