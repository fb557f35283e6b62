/*
 * Turns a path into points and writes them straight into the batcher's vertex memory as a line
 * strip. F_DrawPath resolves the script arguments and passes the path to Path_Draw, which works
 * out the offset from the path's start point and then fills one strip or several joined ones.
 * Depth, colour and alpha come from the shared draw state at the time of the call.
 */
#include "draw/path_drawing.h"

#include <algorithm>
#include <cmath>

#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/vertex_batch.h"
#include "value/arg_readers.h"
#include "value/rvalue.h"
#include "value/runtime_error.h"
#include "world/path.h"

namespace {
struct PathVertex {
    float x, y, z;
    uint32_t colour;
};
static_assert(sizeof(PathVertex) == 16);
}  // namespace

void Path_Draw(const CPath* path, bool absolute, float x, float y) {
    if (!path) return;
    float x0 = 0, y0 = 0, speed = 0;
    path->GetPosition(0.0f, &x0, &y0, &speed);
    // Ties to even (the default rounding mode).
    const double quarter = std::rint(static_cast<double>(path->GetLength()) * 0.25);
    // A length of 10 gives 2.5, which rounds to 2 vertices; a length of 14 gives 3.5 and so 4.
    if (!(quarter >= 1.0)) return;  // also a NaN length
    // The bound is applied in double, so a huge length cannot overflow the cast.
    const int32_t k = static_cast<int32_t>(std::min<double>(quarter, kMaxPathVertices));
    const int32_t v = path->GetClosed() ? k + 1 : k;
    const float dx = absolute ? x : x - x0, dy = absolute ? y : y - y0;
    const uint32_t colour = GR_Colour_WithAlpha(GR_Draw_GetColour(), g_DrawState.alpha);
    // At least 2: with one vertex per piece the step of count - 1 would be 0 and the loop would
    // not end.
    const int32_t chunk = std::max<int32_t>(GR_Batch_GetMaxVertices() - 3, 2);
    // Each piece after the first repeats the last vertex of the one before.
    for (int32_t first = 0;;) {
        const int32_t count = std::min(chunk, v - first);
        auto* out = static_cast<PathVertex*>(GR_Batch_AllocVertices(kPrimLineStrip, nullptr, 16, count));
        if (!out) return;
        for (int32_t j = 0; j < count; ++j) {
            float px = 0, py = 0, ps = 0;
            path->GetPosition(static_cast<float>(first + j) / static_cast<float>(v), &px, &py, &ps);
            out[j] = {px + dx, py + dy, g_MatrixSet.depth, colour};
        }
        if (first + count >= v) break;
        // With v = 10 and chunk = 4 the pieces cover vertices 0..3, 3..6 and 6..9.
        first += count - 1;
    }
}

void F_DrawPath(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    (void)result;
    const int32_t index = Arg_ReadRefBounded(args, 0, REFID_PATH, Path_TableSize(), nullptr, 1, 1);
    const float x = Arg_ReadFloat(args, 1), y = Arg_ReadFloat(args, 2);
    const bool absolute = Arg_ReadBool(args, 3);
    const CPath* path = Path_Get(index);
    if (!path) {
        VM_Error("Trying to drawn non-existing path.");
        return;
    }
    Path_Draw(path, absolute, x, y);
}
