/*
 * Draws a bitmap sprite as a three by three grid whose borders keep their pixel size while the
 * edges and centre stretch, repeat, mirror or vanish, and gives scripts properties for the borders
 * and modes. Border and mode setters raise a dirty flag that the draw code reads later. When all
 * modes are stretch, each draw computes its quads on the stack; otherwise they are kept in the
 * object and rebuilt when the flag, size, frame or sprite changes. Both routes finish in one
 * emitter that applies origin, rotation, position and colour, so none of those forces a rebuild.
 */
#include "draw/nine_slice.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/console.h"
#include "draw/sprite_table.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "value/array_values.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/variable_slots.h"

// Upper limit on the tiles TileCell lays in one cell, counted per cell and not per draw. Values
// below 1 act as 1.
int32_t g_NineSliceMaxCellTiles = 16384;

namespace {

ScriptObject* s_prototype = nullptr;

// ---- properties ----

NineSlice* Self(ScriptObject* self) { return NineSlice_From(self); }

// Getters look for the index at position 0 and setters at position 1, because a setter's args[0]
// is the new value. A missing argument gives kArrayIndexNone, which means the whole property.
int32_t IndexArg(int32_t argc, RValue** args, int32_t at) {
    return argc > at ? Property_Index(args[at]) : kArrayIndexNone;
}

// The old content of result is released first, since the plain assignment would overwrite it
// without freeing anything.
void SetReal(RValue* result, double value) {
    RValue_Free(result);
    *result = RValue_MakeReal(value);
}

bool Unindexed(int32_t index) {
    if (index == kArrayIndexNone) return true;
    VM_ErrorText("trying to index a property which is not an array");
    return false;
}

// Guards direct indexing into tileModes, so callers must stop when it returns false.
bool ModeIndex(int32_t index) {
    if (index >= 0 && index < kNineSliceModes) return true;
    VM_Error("trying to access index %d from an array with %d elements", index, kNineSliceModes);
    return false;
}

// The field is a template argument, so each border gets its own plain function that fits the
// property table without extra data.
template <int32_t NineSlice::*Border>
void GetBorder(ScriptObject* self, ScriptObject*, RValue* result, int32_t argc, RValue** args) {
    NineSlice* n = Self(self);
    if (n && Unindexed(IndexArg(argc, args, 0))) SetReal(result, n->*Border);
}

template <int32_t NineSlice::*Border>
void SetBorder(ScriptObject* self, ScriptObject*, RValue*, int32_t argc, RValue** args) {
    NineSlice* n = Self(self);
    if (!n || argc < 1 || !Unindexed(IndexArg(argc, args, 1))) return;
    n->*Border = RValue_ToInt32(args[0]);
    // Borders move the grid lines, so the cached vertices no longer match; the next draw that uses
    // the cache rebuilds them.
    n->dirty = true;
}

void GetEnabled(ScriptObject* self, ScriptObject*, RValue* result, int32_t argc, RValue** args) {
    NineSlice* n = Self(self);
    if (n && Unindexed(IndexArg(argc, args, 0))) SetReal(result, n->enabled ? 1 : 0);
}

// Leaves dirty alone, because no vertex depends on enabled.
void SetEnabled(ScriptObject* self, ScriptObject*, RValue*, int32_t argc, RValue** args) {
    NineSlice* n = Self(self);
    if (n && argc >= 1 && Unindexed(IndexArg(argc, args, 1))) n->enabled = RValue_ToBool(args[0]);
}

// With an index it returns one number; without one it returns a new array filled with the modes.
// Scripts that edit that array do not alter the object and must assign it back.
void GetTileMode(ScriptObject* self, ScriptObject*, RValue* result, int32_t argc, RValue** args) {
    NineSlice* n = Self(self);
    if (!n) return;
    const int32_t index = IndexArg(argc, args, 0);
    if (index != kArrayIndexNone) {
        if (ModeIndex(index)) SetReal(result, n->tileModes[index]);
        return;
    }
    RValue_Free(result);
    RValue_MakeArray(result, 0);
    for (int32_t mode : n->tileModes) {
        const RValue element = RValue_MakeReal(mode);
        RValue_ArrayPush(result, &element);
    }
}

// An indexed write replaces one mode; without an index the value must be an array, and its first
// kNineSliceModes elements replace the whole set.
void SetTileMode(ScriptObject* self, ScriptObject*, RValue*, int32_t argc, RValue** args) {
    NineSlice* n = Self(self);
    if (!n || argc < 1) return;
    const int32_t index = IndexArg(argc, args, 1);
    if (index != kArrayIndexNone) {
        if (!ModeIndex(index)) return;
        n->tileModes[index] = RValue_ToInt32(args[0]);
        n->dirty = true;
        return;
    }
    const RValue* value = args[0];
    if (RValue_Kind(value) != RVK_ARRAY) return;  // anything else changes nothing
    SharedArray* array = value->array;
    if (!array || !array->elements) {
        VM_ErrorText("Invalid array passed to tilemode property");
        return;
    }
    // Longer arrays pass, and their extra elements are ignored.
    if (SharedArray_GetLength(array) < kNineSliceModes) {
        VM_Error("Array passed to tilemode property is too small - should have %d elements", kNineSliceModes);
        return;
    }
    // Converted into a local array first, so tileModes changes in one step after all the elements
    // have been read.
    int32_t modes[kNineSliceModes];
    for (int32_t i = 0; i < kNineSliceModes; ++i) {
        modes[i] = RValue_ToInt32(SharedArray_GetElement(array, i));
        // The range test relies on NINESLICE_STRETCH being the lowest mode value and
        // NINESLICE_HIDE the highest; a new mode has to keep that true.
        if (modes[i] < NINESLICE_STRETCH || modes[i] > NINESLICE_HIDE) {
            g_DebugConsole->Output(
                "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n", modes[i]);
            modes[i] = NINESLICE_STRETCH;
        }
    }
    std::copy(std::begin(modes), std::end(modes), n->tileModes);
    n->dirty = true;
}

constexpr NativeClassProperty kProperties[] = {
    {"left", GetBorder<&NineSlice::left>, SetBorder<&NineSlice::left>},
    {"top", GetBorder<&NineSlice::top>, SetBorder<&NineSlice::top>},
    {"right", GetBorder<&NineSlice::right>, SetBorder<&NineSlice::right>},
    {"bottom", GetBorder<&NineSlice::bottom>, SetBorder<&NineSlice::bottom>},
    {"enabled", GetEnabled, SetEnabled},
    {"tilemode", GetTileMode, SetTileMode},
};

// ---- geometry ----

int32_t WrapFrame(int32_t frame, int32_t n) {
    // The remainder takes the sign of frame, so negatives need n added: with n = 4, frame 5 gives
    // 1 and frame -1 gives 3. n must not be zero; the callers check frameCount first.
    const int32_t r = frame % n;
    return r < 0 ? r + n : r;
}

// What a frame is drawn from: its texture, the kept part of the frame
// (cx, cy, cw, ch in sprite pixels), where that part starts on the page and
// the crop's scale (target size over source size).
struct Source {
    TextureSlot* slot;
    float cx, cy, cw, ch;
    // rx and ry are sprite pixels per texel. With cx = 4, tx = 100 and rx = 2, sprite column 14
    // lies at 100 + 10 / 2 = 105 on the page.
    float tx, ty, rx, ry;
    // Texel coordinates of a source line.
    float U(float xs) const { return tx + (xs - cx) / rx; }
    float V(float ys) const { return ty + (ys - cy) / ry; }
};

// Fills out from the page entry when the sprite has entries, otherwise from a texture of its own.
// On false the callers draw nothing and must not use out.
bool FrameSource(const CSprite* s, int32_t frame, Source* out) {
    if (!s->pageEntries.empty()) {
        const TexturePageEntry* e = s->PageEntry(frame);
        // The source size is a divisor below, so an entry without area is turned away here.
        if (!e || e->sourceWidth <= 0 || e->sourceHeight <= 0) return false;
        TextureSlot* slot = GR_Texture_Get(e->page);
        if (!slot || !slot->texture) return false;
        *out = {slot,
                float(e->targetX),
                float(e->targetY),
                float(e->targetWidth),
                float(e->targetHeight),
                float(e->sourceX),
                float(e->sourceY),
                float(e->targetWidth) / float(e->sourceWidth),
                float(e->targetHeight) / float(e->sourceHeight)};
        // U and V divide by rx and ry, so a crop with an empty target is rejected.
        return out->rx > 0 && out->ry > 0;
    }
    // Without page entries nothing was cropped: the kept part is the full sprite at scale 1,
    // starting at texel 0.
    TextureSlot* slot = GR_Texture_Get(s->TextureSlot(frame));
    if (!slot || !slot->texture) return false;
    *out = {slot, 0, 0, float(s->width), float(s->height), 0, 0, 1, 1};
    return true;
}

// One axis of the grid: the source lines and the screen lines of the four
// cell edges, for borders a and b of a frame of size n drawn at |size| w.
struct Axis {
    float source[4];
    // Measured from 0 with the size taken as positive; PutQuad applies the sign for flipped draws.
    float screen[4];
    float factor;
};

Axis MakeAxis(float n, float a, float b, float w) {
    const float centre = n - a - b;
    const float first = std::min(w, a);
    // When the borders do not fit, the near one is served first and the far one gets the rest, cut
    // instead of squeezed. Borders 10 and 10 at w = 15 give first = 10 and last = 5; at w = 6 they
    // give 6 and 0.
    const float last = w < a ? 0 : w < a + b ? w - a : b;
    // A source centre of no size has nothing to stretch.
    const float factor = w >= a + b && centre > 0 ? (w - a - b) / centre : 0;
    Axis axis{{0, first, first + centre, first + centre + last}, {}, factor};
    axis.screen[0] = 0;
    axis.screen[1] = first;
    axis.screen[2] = first + centre * factor;
    axis.screen[3] = axis.screen[2] + last;
    return axis;
}

// The quads of one draw: positions (signed) and texel coordinates.
struct VertexList {
    // Points into the caller's arrays or into the growth vectors' storage. count and capacity are
    // in vertices, two floats each.
    float* positions;
    float* texels;
    int32_t count;
    int32_t capacity;
    std::vector<float>* growPositions;  // null: fixed storage
    std::vector<float>* growTexels;
};

void Put(VertexList& list, float x, float y, float u, float v) {
    if (list.count == list.capacity) {
        // Fixed storage that is full drops the vertex. Draw sizes its arrays for nine full quads,
        // so it does not reach this.
        if (!list.growPositions) return;
        // Doubling from an empty list gives capacities 1, 2, 4, 8 and so on; the max gets it past
        // zero.
        const int32_t capacity = std::max(1, list.capacity * 2);
        list.growPositions->resize(size_t(capacity) * 2);
        list.growTexels->resize(size_t(capacity) * 2);
        // Resizing can move the vectors' storage, so both raw pointers are fetched again before
        // the write.
        list.positions = list.growPositions->data();
        list.texels = list.growTexels->data();
        list.capacity = capacity;
    }
    list.positions[list.count * 2] = x;
    list.positions[list.count * 2 + 1] = y;
    list.texels[list.count * 2] = u;
    list.texels[list.count * 2 + 1] = v;
    ++list.count;
}

// A quad from (x0, y0) to (x1, y1) in unsigned grid units, stored multiplied
// by the signs; one flipped axis reverses each triangle so the winding holds.
void PutQuad(VertexList& list, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
             float sx, float sy) {
    // A negative sign puts the quad on the other side of zero: 0 to 10 becomes 0 to -10. Texture
    // coordinates stay with their corners, which is what flips the picture.
    const float l = x0 * sx, r = x1 * sx, t = y0 * sy, b = y1 * sy;
    // Flipping both axes equals a half turn and keeps the winding, so just a single flip needs the
    // reversed order.
    if ((sx < 0) != (sy < 0)) {
        Put(list, l, b, u0, v1), Put(list, r, t, u1, v0), Put(list, l, t, u0, v0);
        Put(list, r, b, u1, v1), Put(list, r, t, u1, v0), Put(list, l, b, u0, v1);
    } else {
        Put(list, l, t, u0, v0), Put(list, r, t, u1, v0), Put(list, l, b, u0, v1);
        Put(list, l, b, u0, v1), Put(list, r, t, u1, v0), Put(list, r, b, u1, v1);
    }
}

// Replaces the top byte and keeps the lower three: 0xFF112233 with an alpha byte of 0x80 becomes
// 0x80112233.
uint32_t Packed(uint32_t colour, float alpha) {
    const uint32_t a = GR_Colour_AlphaToByte(alpha);
    return (colour & 0xFFFFFFu) | (a << 24);
}

// Places the list at (x, y) less the origin offset, rotated about (x, y), and
// emits it in reservations of whole triangles.
void Emit(const float* positions, const float* texels, int32_t count, const TextureSlot* slot, uint32_t colour,
          float alpha, float x, float y, const float origin[2], float angle) {
    if (count < 3) return;
    const float radians = angle * 3.1415927f / 180.0f;
    const float c = std::cos(radians), s = std::sin(radians);
    const bool turned = angle != 0;
    const uint32_t packed = Packed(colour, alpha);
    const float z = g_MatrixSet.depth;
    // Rounded down to a multiple of three so that no triangle is split between reservations: a
    // limit of 100 gives 99.
    const int32_t perReservation = std::max(1, GR_Batch_GetMaxVertices() / 3) * 3;
    for (int32_t done = 0; done + 3 <= count;) {
        const int32_t n = std::min(perReservation, (count - done) / 3 * 3);
        auto* v = static_cast<TexturedVertex*>(GR_Batch_AllocVertices(kPrimTriangles, slot->texture, 24, n));
        // A refused reservation ends the draw; triangles from earlier rounds stay in the batch.
        if (!v) return;
        for (int32_t i = 0; i < n; ++i) {
            const float px = positions[(done + i) * 2] - origin[0], py = positions[(done + i) * 2 + 1] - origin[1];
            // An angle of 90 takes (10, 0) to about (0, -10), which is counter-clockwise where y
            // grows downward.
            const float rx = turned ? c * px + s * py : px, ry = turned ? -s * px + c * py : py;
            // Stored coordinates are in texels; the slot's texel size turns them into texture
            // coordinates here, at draw time.
            v[i] = {x + rx, y + ry, z, packed, texels[(done + i) * 2] * slot->texelWidth,
                    texels[(done + i) * 2 + 1] * slot->texelHeight};
        }
        done += n;
    }
}

// A cell's mode by row and column: corners stretch.
int32_t CellMode(const int32_t modes[kNineSliceModes], int32_t row, int32_t column) {
    // Slots of the modes array run left, top, right, bottom, centre; -1 marks the corners, which
    // have no mode of their own.
    static const int32_t kCellSlot[3][3] = {{-1, 1, -1}, {0, 4, 2}, {-1, 3, -1}};
    const int32_t slot = kCellSlot[row][column];
    return slot < 0 ? NINESLICE_STRETCH : modes[slot];
}

// A stretched cell of the cache, its source moved inside the kept part.
void StretchCell(VertexList& list, const Source& src, float xsA, float xsB, float ysA, float ysB, float XA, float XB,
                 float YA, float YB, float sx, float sy) {
    // Trimming the source moves the screen edge in proportion. For source 0 to 10 on screen 0 to
    // 40 with cx = 4, XA moves by 40 * 4 / 10 to 16.
    if (src.cx > xsA) {
        XA += (XB - XA) * (src.cx - xsA) / (xsB - xsA);
        xsA = src.cx;
        if (XA >= XB) return;
    }
    if (src.cy > ysA) {
        YA += (YB - YA) * (src.cy - ysA) / (ysB - ysA);
        ysA = src.cy;
        if (YA >= YB) return;
    }
    // The cell begins beyond the end of the kept part, so there is nothing to show.
    if (xsA - src.cx > src.cw || ysA - src.cy > src.ch) return;
    // Uses the already trimmed near edge, which keeps the same ratio. Continuing with cx = 4 and
    // cw = 4, XB drops by 24 * 2 / 6 = 8 to 32.
    if (xsB - src.cx > src.cw) {
        XB -= (XB - XA) * (xsB - src.cx - src.cw) / (xsB - xsA);
        xsB = src.cx + src.cw;
    }
    if (ysB - src.cy > src.ch) {
        YB -= (YB - YA) * (ysB - src.cy - src.ch) / (ysB - ysA);
        ysB = src.cy + src.ch;
    }
    PutQuad(list, XA, YA, XB, YB, src.U(xsA), src.V(ysA), src.U(xsB), src.V(ysB), sx, sy);
}

// One tile's span on an axis: the screen edges and their texture coordinates,
// cut at the cell's far edge; false when nothing of it is left.
bool TileSpan(float start, float cut0, float cut1, float size, bool mirrored, float end, float t0, float t1,
              float* a, float* b, float* ta, float* tb) {
    *a = start + (mirrored ? size - cut1 : cut0);
    *b = start + (mirrored ? size - cut0 : cut1);
    *ta = mirrored ? t1 : t0;
    *tb = mirrored ? t0 : t1;
    if (*a >= end) return false;
    // The texture is cut in the same proportion as the screen span, and before *b is overwritten
    // because the ratio needs the old value. A tile from 20 to 30 in a cell ending at 26 keeps
    // 6/10 of its texture span.
    if (*b > end) {
        *tb = *ta + (*tb - *ta) * (end - *a) / (*b - *a);
        *b = end;
    }
    return true;
}

// A repeated, mirrored or single cell of the cache.
void TileCell(VertexList& list, const Source& src, int32_t mode, float xsA, float xsB, float ysA, float ysB, float XA,
              float XB, float YA, float YB, float sx, float sy, const char* spriteName) {
    // A tile is the source cell at its own pixel size, so sw and sh are also the step between
    // tiles.
    const float sw = xsB - xsA, sh = ysB - ysA;
    // The part of the source cell inside the kept part, as offsets within a tile.
    const float x0 = std::max(0.0f, src.cx - xsA), x1 = std::min(sw, src.cx + src.cw - xsA);
    const float y0 = std::max(0.0f, src.cy - ysA), y1 = std::min(sh, src.cy + src.ch - ysA);
    if (x1 <= x0 || y1 <= y0) return;
    const bool repeats = mode == NINESLICE_REPEAT || mode == NINESLICE_MIRROR;
    // Rounded up so a partial tile covers the remainder: a cell 100 wide with tiles of 30 takes 4,
    // the last cut to 10. Modes that do not repeat get a single tile.
    const double wantColumns = repeats ? std::ceil(double(XB - XA) / sw) : 1;
    const double wantRows = repeats ? std::ceil(double(YB - YA) / sh) : 1;
    // Written as negated comparisons so that NaN is rejected along with cells that have no screen
    // size.
    if (!(wantColumns >= 1) || !(wantRows >= 1)) return;
    const double most = std::max(1, g_NineSliceMaxCellTiles);
    const int32_t columns = int32_t(std::min(wantColumns, most));
    // Columns use up the limit first and rows share what is left. With a limit of 16384 and 200 by
    // 100 wanted, 200 columns leave floor(81.92) = 81 rows, and the rows at the far end go
    // undrawn.
    const int32_t rows = int32_t(std::min(wantRows, std::max(1.0, std::floor(most / columns))));
    if (double(columns) * rows < wantColumns * wantRows)
        g_DebugConsole->Output("Nine-slice of sprite %s: a tiled cell needs %.0f tiles, drawing %d\n",
                               spriteName ? spriteName : "", wantColumns * wantRows, columns * rows);
    const float u0 = src.U(xsA + x0), u1 = src.U(xsA + x1), v0 = src.V(ysA + y0), v1 = src.V(ysA + y1);
    for (int32_t i = 0; i < rows; ++i) {
        float top, bottom, vt, vb;
        // Odd rows and columns are mirrored, cropped margins included: a tile of 10 whose kept
        // part is 2 to 10 covers 0 to 8 when mirrored, with its texture coordinates swapped.
        if (!TileSpan(YA + float(i) * sh, y0, y1, sh, mode == NINESLICE_MIRROR && (i & 1), YB, v0, v1, &top,
                      &bottom, &vt, &vb))
            continue;
        for (int32_t j = 0; j < columns; ++j) {
            float left, right, ul, ur;
            if (!TileSpan(XA + float(j) * sw, x0, x1, sw, mode == NINESLICE_MIRROR && (j & 1), XB, u0, u1, &left,
                          &right, &ul, &ur))
                continue;
            PutQuad(list, left, top, right, bottom, ul, vt, ur, vb, sx, sy);
        }
    }
}

// Zero counts as positive, so the result is a usable factor for any size.
float Sign(float v) { return v < 0 ? -1.0f : 1.0f; }

}  // namespace

// The kind tag is what makes the downcast valid; null and objects of other kinds give null, which
// the property functions test for.
NineSlice* NineSlice_From(ScriptObject* obj) {
    return obj && obj->m_Kind == kObjectKindNineSlice ? static_cast<NineSlice*>(obj) : nullptr;
}

// The base starts with an unset kind, so NineSlice_From recognises the object once m_Kind is
// assigned here.
NineSlice::NineSlice() : ScriptObject(0, kDefaultKindUnset) {
    m_Kind = kObjectKindNineSlice;
    RegisterWithCollector();
    ScriptObject_SetupNativeClass(this, &s_prototype, "NineSlice", "NineSlicePrototype", kProperties,
                                  static_cast<int32_t>(std::size(kProperties)));
}

void NineSlice::Free(bool keep) { FreeContentsAndDelete(keep, nullptr); }
void NineSlice::FreeDeferred(bool keep, GCDecrefList* list) { FreeContentsAndDelete(keep, list); }

void NineSlice::Draw(uint32_t colour, int32_t frame, const CSprite* sprite, bool ignoreOrigin, float x, float y,
                     float width, float height, float angle, float alpha) {
    // These checks also protect later arithmetic: frameCount divides in WrapFrame, and the
    // sprite's width and height divide when the origin is scaled.
    if (!sprite || sprite->kind != kSpriteKindBitmap || sprite->frameCount < 1) return;
    if (sprite->width < 1 || sprite->height < 1) return;
    // Wrapped before the cache test, so frame numbers that mean the same image share one cached
    // build.
    frame = WrapFrame(frame, sprite->frameCount);
    Source src{};
    if (!FrameSource(sprite, frame, &src)) return;
    const bool direct = std::all_of(std::begin(tileModes), std::end(tileModes),
                                    [](int32_t m) { return m == NINESLICE_STRETCH; });
    if (!direct) {
        // The key holds just what shapes the vertices. The direct route below leaves dirty
        // untouched, so a change made while all modes are stretch still triggers a build later.
        if (dirty || width != cachedWidth || height != cachedHeight || frame != cachedFrame ||
            sprite->index != cachedSprite)
            BuildVertices(frame, sprite, width, height);
        DrawCached(colour, sprite, ignoreOrigin, x, y, angle, alpha);
        return;
    }
    const float W = float(sprite->width), H = float(sprite->height);
    const float w = std::fabs(width), h = std::fabs(height), sx = Sign(width), sy = Sign(height);
    Axis ax = MakeAxis(W, float(left), float(right), w), ay = MakeAxis(H, float(top), float(bottom), h);
    // The source lines clipped to the kept part; the screen lines follow them.
    auto clip = [](Axis& a, float start, float size, float whole) {
        for (float& s : a.source) {
            if (s < start) s = start;
            if (start + size < whole && s > start + size) s = start + size;
        }
        a.screen[0] = a.source[0];
        a.screen[1] = a.source[1];
        a.screen[2] = a.screen[1] + (a.source[2] - a.source[1]) * a.factor;
        a.screen[3] = a.screen[2] + (a.source[3] - a.source[2]);
    };
    clip(ax, src.cx, src.cw, W);
    clip(ay, src.cy, src.ch, H);
    // Nine cells of two triangles need 9 * 6 = 54 vertices, so this list has no growth vectors.
    float positions[54 * 2], texels[54 * 2];
    VertexList list{positions, texels, 0, 54, nullptr, nullptr};
    for (int32_t row = 0; row < 3; ++row)
        for (int32_t column = 0; column < 3; ++column)
            PutQuad(list, ax.screen[column], ay.screen[row], ax.screen[column + 1], ay.screen[row + 1],
                    src.U(ax.source[column]), src.V(ay.source[row]), src.U(ax.source[column + 1]),
                    src.V(ay.source[row + 1]), sx, sy);
    // The origin scales with the drawn size and follows its sign: origin 8 on a sprite 32 wide
    // becomes 16 at width 64 and -16 at width -64.
    const float origin[2] = {ignoreOrigin ? 0 : sx * float(sprite->originX) * w / W,
                             ignoreOrigin ? 0 : sy * float(sprite->originY) * h / H};
    Emit(positions, texels, list.count, src.slot, colour, alpha, x, y, origin, angle);
}

// The key is recorded and dirty cleared before the early returns, so a build that stops there
// leaves an empty list that counts as current.
void NineSlice::BuildVertices(int32_t frame, const CSprite* sprite, float width, float height) {
    positions.clear();
    texels.clear();
    cachedWidth = width;
    cachedHeight = height;
    cachedSprite = sprite ? sprite->index : -1;
    cachedFrame = frame;
    dirty = false;
    if (!sprite || sprite->width < 1 || sprite->height < 1) return;
    Source src{};
    if (!FrameSource(sprite, frame, &src)) return;
    const float W = float(sprite->width), H = float(sprite->height);
    const float w = std::fabs(width), h = std::fabs(height), sx = Sign(width), sy = Sign(height);
    // Kept apart from the vertices, so ignoreOrigin can differ between draws without a rebuild.
    cachedOrigin[0] = sx * float(sprite->originX) * w / W;
    cachedOrigin[1] = sy * float(sprite->originY) * h / H;
    const Axis ax = MakeAxis(W, float(left), float(right), w), ay = MakeAxis(H, float(top), float(bottom), h);
    // The vectors were just cleared, so capacity starts at 0 and the first Put sets the pointers.
    VertexList list{positions.data(), texels.data(), 0, 0, &positions, &texels};
    for (int32_t row = 0; row < 3; ++row) {
        for (int32_t column = 0; column < 3; ++column) {
            const int32_t mode = CellMode(tileModes, row, column);
            const float xsA = ax.source[column], xsB = ax.source[column + 1];
            const float ysA = ay.source[row], ysB = ay.source[row + 1];
            // Drops hidden cells, cells without source area and cells that end before the kept
            // part. StretchCell and TileCell divide by the source size and depend on this.
            if (mode == NINESLICE_HIDE || !(xsB > xsA) || !(ysB > ysA) || !(src.cx <= xsB) || !(src.cy <= ysB))
                continue;
            const float XA = ax.screen[column], XB = ax.screen[column + 1];
            const float YA = ay.screen[row], YB = ay.screen[row + 1];
            if (mode == NINESLICE_STRETCH)
                StretchCell(list, src, xsA, xsB, ysA, ysB, XA, XB, YA, YB, sx, sy);
            else
                TileCell(list, src, mode, xsA, xsB, ysA, ysB, XA, XB, YA, YB, sx, sy, sprite->name);
        }
    }
    // Growth by doubling leaves spare room, such as 64 slots for 54 vertices. DrawCached takes its
    // count from the vector's size, so the excess must go.
    positions.resize(size_t(list.count) * 2);
    texels.resize(size_t(list.count) * 2);
}

void NineSlice::DrawCached(uint32_t colour, const CSprite* sprite, bool ignoreOrigin, float x, float y, float angle,
                           float alpha) {
    if (!sprite || sprite->frameCount < 1) return;
    Source src{};
    // The texture is looked up again on each draw, as the cache holds texel positions but no
    // texture slot.
    if (!FrameSource(sprite, WrapFrame(cachedFrame, sprite->frameCount), &src)) return;
    const float none[2] = {0, 0};
    Emit(positions.data(), texels.data(), int32_t(positions.size() / 2), src.slot, colour, alpha, x, y,
         ignoreOrigin ? none : cachedOrigin, angle);
}
