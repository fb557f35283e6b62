// Drawing one frame of a vector sprite: the frame's display list in order,
// clip masks realised with the stencil buffer (a mask increments the stencil
// where it covers, the objects it clips draw where the stencil equals the
// number of open masks, and drawing the mask again with decrement undoes
// it), fills and strokes as triangle lists in the vertex batcher and, when
// switched on, a fringe of thin quads along the outlines that fades to the
// fringe colour. The point arrays are static and reused by every call.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "draw/sprite_table.h"
#include "draw/vector_sprite.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_math.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"

// Read once for each object while a frame is drawn. Masks ignore it and are drawn without a
// fringe.
bool g_SWFAntiAlias = false;
// Width of the fringe in screen pixels. FringeScale turns it into a length in shape units.
float g_SWFAALevel = 1.0f;

namespace {

// Shape coordinates are twentieths of a pixel: 320 units come out as 16 pixels at scale 1.
// Sprite_DrawVector multiplies by this to leave shape space and divides the pixel origin by it to
// enter shape space.
constexpr float kTwips = 0.05f;
// Render-state values (graphics/render_states.h).
constexpr int32_t kStencilAlways = 8, kStencilEqual = 3;
constexpr int32_t kStencilKeep = 1, kStencilIncrement = 7, kStencilDecrement = 8;
constexpr int32_t kAddressClamp = 1, kAddressWrap = 0;

struct Point2 {
    float x, y;
};

// Transformed fill and stroke vertices and their fringe (outer) vertices.
Point2 s_fill[kVectorMaxVertices], s_fillOuter[kVectorMaxVertices];
// The contents last until the next subshape is transformed. EmitPart copies them into batch memory
// before that, so a Part pointing here must not be kept beyond its subshape.
Point2 s_line[kVectorMaxVertices], s_lineOuter[kVectorMaxVertices];

// EmitPart writes these structs back to back into memory reserved under layout 16, so field order
// and size are part of the contract with the batcher.
struct UntexturedVertex {
    float x, y, z;
    uint32_t colour;
};
static_assert(sizeof(UntexturedVertex) == 16);

struct Colour4 {
    int32_t c[4];  // r, g, b, a
};

// Red sits in the low byte: 0xFF804020 gives r 32, g 64, b 128, a 255. The channels are widened to
// signed ints so that products and negative additions can be worked out without wrapping.
Colour4 Unpack(uint32_t abgr) {
    return {{int32_t(abgr & 0xFF), int32_t((abgr >> 8) & 0xFF), int32_t((abgr >> 16) & 0xFF), int32_t(abgr >> 24)}};
}

// Clamping comes before the shift because the additive colours can push a channel out of range. A
// 300 is stored as 255 and a -20 as 0; unclamped, either would spill into the bytes of the
// neighbouring channels.
uint32_t Pack(const int32_t c[4]) {
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) out |= uint32_t(std::clamp(c[k], 0, 255)) << (8 * k);
    return out;
}

// What every shape of one object is drawn with.
struct ShapeContext {
    // Object matrix followed by the frame matrix, so it differs from object to object, as does
    // fringeScale, which is measured through it.
    Matrix44 transform;       // shape units to world
    bool fringe = false;      // anti-alias fringe on for this object
    bool texturedSolid = false;
    Matrix44 gradient;        // the gradient square onto 0..1
    Colour4 draw, drawFringe; // the drawing's colour multipliers
    float fringeScale = 1.0f;
    float whiteU = 0, whiteV = 0;
    TextureObject* whiteTexture = nullptr;
    Colour4 objectMultiply, add, fringeAdd;
    const VectorSpriteData* data = nullptr;
};

// Points are row vectors: the translation lives in m[12] and m[13], and in a matrix product the
// left factor acts on the point first. The matrix chains below therefore read from left to right.
Point2 Apply(const Matrix44& m, float x, float y) {
    return {x * m.m[0] + y * m.m[4] + m.m[12], x * m.m[1] + y * m.m[5] + m.m[13]};
}
// For offsets, which are directions: the translation is left out, or it would be added a second
// time when the offset is put onto a transformed point.
Point2 ApplyLinear(const Matrix44& m, float x, float y) {
    return {x * m.m[0] + y * m.m[4], x * m.m[1] + y * m.m[5]};
}

// Solid colours: add + fill x draw / 256 x object / 256, per channel.
void SolidColours(const ShapeContext& ctx, uint32_t fill, uint32_t* inner, uint32_t* outer) {
    const Colour4 f = Unpack(fill);
    int32_t in[4], out[4];
    for (int k = 0; k < 4; ++k) {
        // Each division truncates separately, so the order of the steps affects the result. Fill
        // 255 with draw 255 gives 65025 / 256 = 254, and an object multiplier of 256 then leaves
        // 254 unchanged, 256 being the neutral multiplier.
        in[k] = ctx.add.c[k] + ((f.c[k] * ctx.draw.c[k] / 256) * ctx.objectMultiply.c[k] / 256);
        out[k] = ctx.fringeAdd.c[k] + ((f.c[k] * ctx.drawFringe.c[k] / 256) * ctx.objectMultiply.c[k] / 256);
    }
    *inner = Pack(in), *outer = Pack(out);
}

// The same sum without a fill colour, since the texture supplies it. Draw 255 with multiplier 128
// and add 10 gives 32640 / 256 = 127, then 137.
void TexturedColours(const ShapeContext& ctx, uint32_t* inner, uint32_t* outer) {
    int32_t in[4], out[4];
    for (int k = 0; k < 4; ++k) {
        in[k] = ctx.add.c[k] + ctx.draw.c[k] * ctx.objectMultiply.c[k] / 256;
        out[k] = ctx.fringeAdd.c[k] + ctx.drawFringe.c[k] * ctx.objectMultiply.c[k] / 256;
    }
    *inner = Pack(in), *outer = Pack(out);
}

// One list of points with its triangles and fringe edges, as read.
struct Part {
    // Index i names the same point throughout: inner[i] and outer[i] are transformed positions,
    // while shapePoints and offsets hold its x at 2i and its y at 2i + 1. The triangle and edge
    // lists store such indices.
    const Point2* inner;
    const Point2* outer;         // null: no fringe
    const float* shapePoints;    // shape-space positions (texture coordinates)
    const float* offsets;        // fringe offsets in shape space
    const std::vector<uint16_t>* triangles;
    const std::vector<uint16_t>* fringeEdges;
};

// Texture coordinates of a point in shape space (texture matrix applied).
struct TexCoord {
    const Matrix44* matrix;  // null: the white texel
    float whiteU, whiteV;
    void At(const Part& part, int32_t i, bool outer, float fringeScale, float* u, float* v) const {
        if (!matrix) {
            *u = whiteU, *v = whiteV;
            return;
        }
        float x = part.shapePoints[2 * i], y = part.shapePoints[2 * i + 1];
        // The offset is scaled by the same factor as the outer position in TransformPoints, so the
        // texture carries on into the fringe at its normal size instead of smearing the outline's
        // texel.
        if (outer) x += part.offsets[2 * i] * fringeScale, y += part.offsets[2 * i + 1] * fringeScale;
        const Point2 p = Apply(*matrix, x, y);
        *u = p.x, *v = p.y;
    }
};

// Hands out items (a quad or a triangle) in as many batch reservations as they need, never
// splitting one item. With room for 1000 vertices and 6 per quad, 400 quads go out as 166, 166 and
// 68. The emit callback gets the memory, the first item and the item count.
template <typename Emit>
void EmitChunks(int32_t kind, TextureObject* texture, int32_t layout, size_t items, int32_t verticesEach,
                Emit emit) {
    // Taking at least one item's worth keeps perReservation from being 0, with which the loop
    // would never advance.
    const int32_t capacity = std::max(GR_Batch_GetMaxVertices(), verticesEach);
    const size_t perReservation = size_t(capacity / verticesEach);
    for (size_t first = 0; first < items; first += perReservation) {
        const size_t n = std::min(perReservation, items - first);
        void* vertices = GR_Batch_AllocVertices(kind, texture, layout, int32_t(n) * verticesEach);
        // A failed reservation drops the remaining items; chunks already emitted stay in the
        // batch.
        if (!vertices) return;
        emit(vertices, first, n);
    }
}

// Fringe quads first, then the triangles.
void EmitPart(const ShapeContext& ctx, const Part& part, TextureObject* texture, const TexCoord* tex,
              uint32_t innerColour, uint32_t outerColour) {
    // The whole part lies at one depth, the same value FringeScale uses when it measures the pixel
    // size.
    const float z = g_MatrixSet.depth;
    const bool textured = tex != nullptr;
    const int32_t layout = textured ? 24 : 16;
    // Writes one vertex. The slot counts from the start of the current reservation, whereas i is
    // the index of the point in the part, so a later chunk starts again at slot 0 but not at point
    // 0.
    auto put = [&](uint8_t* base, size_t slot, int32_t i, bool outer) {
        const Point2 p = outer ? part.outer[i] : part.inner[i];
        const uint32_t colour = outer ? outerColour : innerColour;
        if (textured) {
            auto* v = reinterpret_cast<TexturedVertex*>(base) + slot;
            v->x = p.x, v->y = p.y, v->z = z, v->colour = colour;
            tex->At(part, i, outer, ctx.fringeScale, &v->u, &v->v);
        } else {
            auto* v = reinterpret_cast<UntexturedVertex*>(base) + slot;
            v->x = p.x, v->y = p.y, v->z = z, v->colour = colour;
        }
    };
    if (part.outer && part.fringeEdges && !part.fringeEdges->empty()) {
        const std::vector<uint16_t>& edges = *part.fringeEdges;
        EmitChunks(kPrimTriangles, texture, layout, edges.size() / 2, 6, [&](void* out, size_t first, size_t n) {
            auto* base = static_cast<uint8_t*>(out);
            for (size_t q = 0; q < n; ++q) {
                const int32_t a = edges[2 * (first + q)], b = edges[2 * (first + q) + 1];
                // The edge a-b and its outer copy form a quad, cut into the triangles a, b, outer
                // a and outer a, b, outer b. The inner corners carry the inner colour and the
                // outer corners the fringe colour, so interpolation across the quad produces the
                // fade.
                put(base, 6 * q + 0, a, false);
                put(base, 6 * q + 1, b, false);
                put(base, 6 * q + 2, a, true);
                put(base, 6 * q + 3, a, true);
                put(base, 6 * q + 4, b, false);
                put(base, 6 * q + 5, b, true);
            }
        });
    }
    const std::vector<uint16_t>& tris = *part.triangles;
    EmitChunks(kPrimTriangles, texture, layout, tris.size() / 3, 3, [&](void* out, size_t first, size_t n) {
        auto* base = static_cast<uint8_t*>(out);
        // The indices are expanded into plain vertices, three to a triangle. The division by 3
        // above leaves out an incomplete last triple: 7 indices draw 2 triangles.
        for (size_t k = 0; k < n * 3; ++k) put(base, k, tris[first * 3 + k], false);
    });
}

// The page entry's texture and its texel size; null when not obtainable.
TextureObject* EntryTexture(const TexturePageEntry* entry, float* texelW, float* texelH) {
    TextureSlot* slot = entry ? GR_Texture_Get(entry->page) : nullptr;
    // The texel sizes are left untouched on this path, so callers must test the returned texture
    // before using them.
    if (!slot || !slot->texture) return nullptr;
    *texelW = slot->texelWidth, *texelH = slot->texelHeight;
    return slot->texture;
}

TextureObject* SlotTexture(int32_t index) {
    TextureSlot* slot = index >= 0 ? GR_Texture_Get(index) : nullptr;
    return slot ? slot->texture : nullptr;
}

// Stays in force after the fill. Sprite_DrawVector saves both address modes before drawing and
// puts them back at the end.
void SetAddress(int32_t mode) {
    g_RenderStates.SetSamplerState(0, kSS_AddressU, mode);
    g_RenderStates.SetSamplerState(0, kSS_AddressV, mode);
}

Matrix44 Scale(float x, float y) {
    Matrix44 m;
    Matrix_Identity(&m);
    m.m[0] = x, m.m[5] = y;
    return m;
}
Matrix44 Translate(float x, float y) {
    Matrix44 m;
    Matrix_Identity(&m);
    m.m[12] = x, m.m[13] = y;
    return m;
}

// The texture and texture matrix of a gradient or bitmap fill; false to skip the fill.
bool FillTexture(const ShapeContext& ctx, const VectorFillStyle& style, TextureObject** texture, Matrix44* matrix) {
    Matrix44 fill;
    std::memcpy(fill.m, style.matrix, sizeof fill.m);
    const VectorSpriteData& data = *ctx.data;
    if (style.type == kVectorFillGradient) {
        SetAddress(kAddressClamp);
        // The fill matrix takes shape units into the gradient square and ctx.gradient takes that
        // square to 0..1. A gradient with a texture of its own can use the result directly.
        const Matrix44 base = Matrix_MultiplyRet(fill, ctx.gradient);
        if (style.pageEntry < 0) {
            *texture = SlotTexture(style.textureSlot);
            *matrix = base;
            return *texture != nullptr;
        }
        // On a texture page, 0..1 must be squeezed into the entry's rectangle. For an entry 256
        // wide at x 10 on a page 1024 wide, u runs from 10/1024 to 265/1024: the width less one
        // keeps the far end on the entry's last texel.
        const TexturePageEntry* e = data.pageEntries[size_t(style.pageEntry)];
        float tw = 0, th = 0;
        *texture = EntryTexture(e, &tw, &th);
        if (!*texture) return false;
        *matrix = Matrix_MultiplyRet(Matrix_MultiplyRet(base, Scale((e->sourceWidth - 1) * tw, (e->sourceHeight - 1) * th)),
                                     Translate(e->sourceX * tw, e->sourceY * th));
        return true;
    }
    if (style.bitmapItem < 0) return false;
    const VectorItem* bitmap = data.items[size_t(style.bitmapItem)].get();
    // Bit 1 of the mode has no say here: modes 0 and 2 repeat the bitmap, 1 and 3 clamp it.
    SetAddress((style.mode & ~2) != 0 ? kAddressClamp : kAddressWrap);
    if (bitmap->pageEntry < 0) {
        *texture = SlotTexture(bitmap->textureSlot);
        // The size check also protects the two divisions that follow.
        if (!*texture || bitmap->width < 1 || bitmap->height < 1) return false;
        *matrix = Matrix_MultiplyRet(fill, Scale(1.0f / float(bitmap->width), 1.0f / float(bitmap->height)));
        return true;
    }
    const TexturePageEntry* e = data.pageEntries[size_t(bitmap->pageEntry)];
    float tw = 0, th = 0;
    *texture = EntryTexture(e, &tw, &th);
    // All four sizes are used as divisors below, so a zero in any of them skips the fill.
    if (!*texture || e->sourceWidth == 0 || e->sourceHeight == 0 || e->boundWidth == 0 || e->boundHeight == 0)
        return false;
    // The page may hold the bitmap at a reduced size and trimmed. With bound width 200, source
    // width 100 and source x 30, the translation is 60 and the scale 0.5 texels per unit: bitmap x
    // 0 lands on texel 30 and x 200 on texel 130.
    const float bw = e->boundWidth, bh = e->boundHeight, ew = e->sourceWidth, eh = e->sourceHeight;
    *matrix = Matrix_MultiplyRet(Matrix_MultiplyRet(fill, Translate(e->sourceX * bw / ew, e->sourceY * bh / eh)),
                                 Scale((ew / bw) * tw, (eh / bh) * th));
    return true;
}

// Transforms a list of points (and their fringe points) into the arrays.
void TransformPoints(const ShapeContext& ctx, const std::vector<float>& points, const std::vector<float>& offsets,
                     size_t count, Point2* inner, Point2* outer, bool withFringe) {
    for (size_t i = 0; i < count; ++i) inner[i] = Apply(ctx.transform, points[2 * i], points[2 * i + 1]);
    if (!withFringe) return;
    const size_t n = std::min(count, offsets.size() / 2);
    for (size_t i = 0; i < n; ++i) {
        // The fringe scale is applied in shape space, before the transform, because FringeScale
        // measured it for exactly this matrix.
        const Point2 d =
            ApplyLinear(ctx.transform, offsets[2 * i] * ctx.fringeScale, offsets[2 * i + 1] * ctx.fringeScale);
        outer[i] = {inner[i].x + d.x, inner[i].y + d.y};
    }
}

// Subshapes are drawn in stored order, each with its fill before its stroke, so that a stroke
// covers the edge of its own fill and later subshapes cover earlier ones.
void DrawShape(const ShapeContext& ctx, const VectorItem& shape) {
    for (const VectorStyleGroup& group : shape.groups)
        for (const VectorSubshape& sub : group.subshapes) {
            if (sub.fillStyle >= 0 && !sub.fillTriangles.empty()) {
                if (sub.fillVertexWord > kVectorMaxVertices) {
                    g_DebugConsole->Output("SWF subshape has too many verts!!\n");
                    // Leaves out the whole subshape, its stroke included.
                    continue;
                }
                const bool fringe = ctx.fringe && !sub.fillFringeOffsets.empty();
                if (fringe && sub.fillFringeOffsets.size() / 2 > kVectorMaxVertices) {
                    g_DebugConsole->Output("SWF subshape has too many aa verts!!\n");
                    continue;
                }
                const size_t count = sub.fillVertices.size() / 2;
                TransformPoints(ctx, sub.fillVertices, sub.fillFringeOffsets, count, s_fill, s_fillOuter, fringe);
                const Part part{s_fill, fringe ? s_fillOuter : nullptr, sub.fillVertices.data(),
                                sub.fillFringeOffsets.data(), &sub.fillTriangles, &sub.fillFringeEdges};
                // A style index beyond the group's list gives null. The fill is then skipped, but
                // the stroke below is still drawn.
                const VectorFillStyle* style =
                    size_t(sub.fillStyle) < group.fills.size() ? group.fills[size_t(sub.fillStyle)].get() : nullptr;
                if (style && style->type == kVectorFillSolid) {
                    uint32_t inner, outer;
                    SolidColours(ctx, style->colour, &inner, &outer);
                    // Without a matrix each vertex gets the same texture coordinate, so the colour
                    // stays uniform over the shape while the vertices have the textured layout.
                    const TexCoord white{nullptr, ctx.whiteU, ctx.whiteV};
                    EmitPart(ctx, part, ctx.texturedSolid ? ctx.whiteTexture : nullptr,
                             ctx.texturedSolid ? &white : nullptr, inner, outer);
                } else if (style) {
                    TextureObject* texture = nullptr;
                    Matrix44 matrix;
                    // A fill whose texture can't be had is dropped without a message.
                    if (FillTexture(ctx, *style, &texture, &matrix)) {
                        uint32_t inner, outer;
                        TexturedColours(ctx, &inner, &outer);
                        const TexCoord tex{&matrix, 0, 0};
                        EmitPart(ctx, part, texture, &tex, inner, outer);
                    }
                }
            }
            if (sub.lineStyle >= 0 && !sub.lineTriangles.empty() && size_t(sub.lineStyle) < group.lineColours.size()) {
                const size_t count = std::min<size_t>(sub.lineVertices.size() / 2, kVectorMaxVertices);
                const bool fringe = ctx.fringe && !sub.lineFringeOffsets.empty();
                TransformPoints(ctx, sub.lineVertices, sub.lineFringeOffsets, count, s_line, s_lineOuter, fringe);
                const Part part{s_line, fringe ? s_lineOuter : nullptr, sub.lineVertices.data(),
                                sub.lineFringeOffsets.data(), &sub.lineTriangles, &sub.lineFringeEdges};
                uint32_t inner, outer;
                // Strokes have plain colours and no texture styles, so they take the same route as
                // solid fills.
                SolidColours(ctx, group.lineColours[size_t(sub.lineStyle)], &inner, &outer);
                const TexCoord white{nullptr, ctx.whiteU, ctx.whiteV};
                EmitPart(ctx, part, ctx.texturedSolid ? ctx.whiteTexture : nullptr,
                         ctx.texturedSolid ? &white : nullptr, inner, outer);
            }
        }
}

// The fringe's width: unit offsets in shape space become g_SWFAALevel pixels.
float FringeScale(const Matrix44& m) {
    Matrix44 world, view, projection;
    GR_D3D_GetMatrix(kMatrixWorld, &world);
    GR_D3D_GetMatrix(kMatrixView, &view);
    GR_D3D_GetMatrix(kMatrixProjection, &projection);
    const Matrix44 p = Matrix_MultiplyRet(Matrix_MultiplyRet(Matrix_MultiplyRet(m, world), view), projection);
    const float z = g_MatrixSet.depth;
    // Projects the shape-space origin and the ends of the unit x and y vectors, to see how long
    // one shape unit is on screen along each axis.
    Point2 q[3];
    const float points[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int k = 0; k < 3; ++k) {
        const float in[4] = {points[k][0], points[k][1], z, 1.0f};
        float out[4];
        Matrix_TransformVec4(out, p, in);
        const float w = out[3] != 0.0f ? out[3] : 1.0f;
        // A w of 0 is replaced by 1 to avoid the division. Clip space runs from -1 to 1, so
        // multiplying by the full viewport size gives twice the pixel distance; the 0.5 below
        // corrects that.
        q[k] = {out[0] / w * float(g_Graphics.viewport[2]), out[1] / w * float(g_Graphics.viewport[3])};
    }
    const float l1 = std::hypot(q[1].x - q[0].x, q[1].y - q[0].y), l2 = std::hypot(q[2].x - q[0].x, q[2].y - q[0].y);
    // The longer axis decides, so under uneven scaling the fringe is not wider than asked for
    // along either axis. At 0.05 pixels per unit the result is 20, which turns a unit offset into
    // one pixel at level 1. A shape collapsed to length 0 falls back to 1.
    const float l = 0.5f * std::max(l1, l2);
    return (l > 0 ? 1.0f / l : 1.0f) * g_SWFAALevel;
}

// What all objects of the frame share. DrawItem combines it with an object's own matrix and
// colours into a ShapeContext.
struct FrameContext {
    const CSprite* sprite;
    const VectorSpriteData* data;
    Matrix44 frame, gradient;
    Colour4 draw, drawFringe;
    float whiteU = 0, whiteV = 0;
    TextureObject* whiteTexture = nullptr;
};

// Draws one object under whatever stencil and write states are set, so the same call serves
// visible objects, opening a mask and undoing it. Objects without a shape, or whose item is not a
// shape with groups, draw nothing.
void DrawItem(const FrameContext& f, const VectorObject& o, bool fringe) {
    if (!o.hasShape) return;
    const VectorItem* item = f.data->items[size_t(o.item)].get();
    if (!item || item->type != kVectorItemShape || item->groups.empty()) return;
    ShapeContext ctx;
    Matrix44 object;
    std::memcpy(object.m, o.matrix, sizeof object.m);
    ctx.transform = Matrix_MultiplyRet(object, f.frame);
    ctx.fringe = fringe;
    ctx.fringeScale = fringe ? FringeScale(ctx.transform) : 1.0f;
    ctx.gradient = f.gradient;
    ctx.draw = f.draw, ctx.drawFringe = f.drawFringe;
    ctx.whiteU = f.whiteU, ctx.whiteV = f.whiteV, ctx.whiteTexture = f.whiteTexture;
    // With a shader set, solid fills and strokes use the textured layout too, so the shader
    // receives the same vertex fields from them as from bitmap fills.
    ctx.texturedSolid = f.whiteTexture && ShaderManager_CurrentShader() != nullptr;
    for (int k = 0; k < 4; ++k) ctx.objectMultiply.c[k] = o.colourMultiply[k], ctx.add.c[k] = o.colourAdd[k];
    ctx.fringeAdd = {{0, o.colourAdd[1], o.colourAdd[2], o.colourAdd[3]}};
    ctx.data = f.data;
    DrawShape(ctx, *item);
}

// Must cover exactly the pixels the mask covered when it was opened, hence the same context and
// again no fringe; otherwise counts would be left behind in the stencil. It leaves colour and
// depth writes off, and the caller has to restore them.
void UndoMask(const FrameContext& f, const VectorObject& mask) {
    g_RenderStates.SetRenderState(kRS_StencilFunc, kStencilAlways);
    g_RenderStates.SetRenderState(kRS_StencilPass, kStencilDecrement);
    g_RenderStates.SetRenderState(kRS_ColourWriteEnable, 0);
    g_RenderStates.SetRenderState(kRS_ZWriteEnable, 0);
    DrawItem(f, mask, false);
}

}  // namespace

void Sprite_DrawVector(const CSprite* sprite, int32_t frameIndex, uint32_t colour, float originX, float originY,
                       float x, float y, float xScale, float yScale, float angle, float alpha) {
    const VectorSpriteData* data = sprite ? sprite->vectorData.get() : nullptr;
    if (!data || data->items.empty() || data->timeline.frames.empty()) return;
    RenderStateManager& rs = g_RenderStates;
    // Everything the masks and fills change is read here and written back at the end. The early
    // return above comes before any change, so it needs no restoring.
    const int32_t savedU = rs.GetSamplerState(0, kSS_AddressU), savedV = rs.GetSamplerState(0, kSS_AddressV);
    const int32_t savedRef = rs.GetRenderState(kRS_StencilRef), savedEnable = rs.GetRenderState(kRS_StencilEnable);
    const int32_t savedFunc = rs.GetRenderState(kRS_StencilFunc), savedPass = rs.GetRenderState(kRS_StencilPass);
    const int32_t savedColour = rs.GetRenderState(kRS_ColourWriteEnable);
    const int32_t savedDepth = rs.GetRenderState(kRS_ZWriteEnable);

    FrameContext f;
    f.sprite = sprite;
    f.data = data;
    const int32_t a = GR_Colour_AlphaToByte(alpha);
    f.draw = {{int32_t(colour & 0xFF), int32_t((colour >> 8) & 0xFF), int32_t((colour >> 16) & 0xFF), a}};
    // The outer vertices keep the drawing's colour with alpha 0, which makes the multiplied part
    // of their alpha 0.
    f.drawFringe = {{f.draw.c[0], f.draw.c[1], f.draw.c[2], 0}};
    Matrix44 rotation;
    Matrix_BuildRotationZ(&rotation, angle);
    // Origin to zero, units to scaled pixels, rotation, then position. With origin 16 and x scale
    // 2, shape x 640 becomes 640 - 320 = 320, then 320 x 0.05 x 2 = 32 pixels right of x when
    // unrotated.
    f.frame = Matrix_MultiplyRet(
        Matrix_MultiplyRet(Matrix_MultiplyRet(Translate(-originX / kTwips, -originY / kTwips),
                                              Scale(kTwips * xScale, kTwips * yScale)),
                           rotation),
        Translate(x, y));
    // Maps -16384 to 0, 0 to 0.5 and 16384 to 1.
    f.gradient = Matrix_MultiplyRet(Scale(1.0f / 32768.0f, 1.0f / 32768.0f), Translate(0.5f, 0.5f));
    // Solid fills sample the top left texel of the first page entry. Without entries whiteTexture
    // stays null and they are drawn untextured.
    if (!data->pageEntries.empty()) {
        float tw = 0, th = 0;
        const TexturePageEntry* e = data->pageEntries[0];
        f.whiteTexture = EntryTexture(e, &tw, &th);
        if (f.whiteTexture) f.whiteU = e->sourceX * tw, f.whiteV = e->sourceY * th;
    }

    const int32_t n = int32_t(data->timeline.frames.size());
    // Wraps in both directions. The remainder of a negative index is negative in C++, so with 10
    // frames 12 gives 2, and -1 gives -1 and then 9.
    int32_t index = frameIndex % n;
    if (index < 0) index += n;
    const VectorFrame& frame = data->timeline.frames[size_t(index)];
    // The open masks, oldest first. The pointers go into the frame's own object list, which does
    // not change while it is drawn.
    std::vector<const VectorObject*> masks;
    masks.reserve(frame.objects.size());
    for (const VectorObject& o : frame.objects) {
        for (size_t k = 0; k < masks.size();) {
            // A mask clips objects up to and including its clip depth: one with clip depth 5 is
            // still open for depth 5 and is undone before an object at depth 6 is drawn.
            if (masks[k]->clipDepth >= o.depth) {
                ++k;
                continue;
            }
            UndoMask(f, *masks[k]);
            // k is not advanced, since the next mask has moved into this place.
            masks.erase(masks.begin() + std::ptrdiff_t(k));
            // The reference must follow the number of masks left: with two open and one undone,
            // the pixels inside the remaining mask hold 1.
            rs.SetRenderState(kRS_StencilRef, int32_t(masks.size()));
            rs.SetRenderState(kRS_StencilFunc, kStencilEqual);
            rs.SetRenderState(kRS_StencilPass, kStencilKeep);
            rs.SetRenderState(kRS_ColourWriteEnable, savedColour);
            rs.SetRenderState(kRS_ZWriteEnable, savedDepth);
        }
        const bool isMask = o.clipDepth > 0;
        if (isMask) {
            // Added before it is drawn, so the size used as the reference afterwards already
            // counts it. Under two masks, pixels in both hold 2 and pixels in just one hold 1, so
            // the equal test passes only in the overlap.
            masks.push_back(&o);
            rs.SetRenderState(kRS_StencilEnable, 1);
            rs.SetRenderState(kRS_StencilFunc, kStencilAlways);
            rs.SetRenderState(kRS_StencilPass, kStencilIncrement);
            rs.SetRenderState(kRS_ColourWriteEnable, 0);
            rs.SetRenderState(kRS_ZWriteEnable, 0);
        }
        if (masks.empty()) rs.SetRenderState(kRS_StencilEnable, 0);
        // A mask gets no fringe because the stencil has no partial coverage: the extra quads would
        // simply enlarge the clipped area.
        DrawItem(f, o, g_SWFAntiAlias && !isMask);
        if (isMask) {
            rs.SetRenderState(kRS_StencilRef, int32_t(masks.size()));
            rs.SetRenderState(kRS_StencilFunc, kStencilEqual);
            rs.SetRenderState(kRS_StencilPass, kStencilKeep);
            rs.SetRenderState(kRS_ColourWriteEnable, savedColour);
            rs.SetRenderState(kRS_ZWriteEnable, savedDepth);
        }
    }
    // Masks that reach past the last object are still open here. Undoing them takes their counts
    // out of the stencil before the next drawing uses it.
    for (const VectorObject* mask : masks) UndoMask(f, *mask);

    rs.SetSamplerState(0, kSS_AddressU, savedU);
    rs.SetSamplerState(0, kSS_AddressV, savedV);
    rs.SetRenderState(kRS_StencilRef, savedRef);
    rs.SetRenderState(kRS_StencilEnable, savedEnable);
    rs.SetRenderState(kRS_StencilFunc, savedFunc);
    rs.SetRenderState(kRS_StencilPass, savedPass);
    rs.SetRenderState(kRS_ColourWriteEnable, savedColour);
    rs.SetRenderState(kRS_ZWriteEnable, savedDepth);
}

void Sprite_DrawTiledVector(const CSprite* sprite, int32_t frame, bool tileH, bool tileV, uint32_t colour, float x,
                            float y, float xScale, float yScale, float areaLeft, float areaTop, float areaWidth,
                            float areaHeight, float alpha) {
    if (!sprite || xScale == 0.0f || yScale == 0.0f) return;
    const float tw = std::fabs(xScale) * float(sprite->width), th = std::fabs(yScale) * float(sprite->height);
    // Distance from a tile's left or top edge to its origin. A negative scale mirrors the tile:
    // width 100, origin 20 and scale -1 give -20, and adding 100 gives 80, the part lying left of
    // the origin.
    float ox = float(sprite->originX) * xScale, oy = float(sprite->originY) * yScale;
    if (ox < 0) ox += tw;
    if (oy < 0) oy += th;
    // One axis: the first tile's position and the number of tiles.
    auto axis = [](bool tiled, float pos, float areaStart, float areaSize, float step, float origin, float* first) {
        if (!tiled || step <= 0.0f) {
            *first = pos;
            return 1;
        }
        float a = pos - areaStart - origin;
        // Brings the offset into 0..step for either sign: with step 100, -30 becomes 70 and 240
        // becomes 40. The first tile then starts one step earlier unless the offset is 0, so that
        // no gap is left at the area's start.
        if (a < 0 || a >= step) a = std::fmod(step + std::fmod(a, step), step);
        *first = areaStart + origin + a - (a > 0 ? step : 0.0f);
        // Bounded: a huge area of tiny tiles draws no more tiles than a sprite could show.
        return int32_t(std::min(std::ceil(areaSize / step) + 1.0f, 4096.0f));
    };
    float firstX = 0, firstY = 0;
    // With x 250, area 0 to 300, step 100 and origin 10, firstX is -50. The tile edges lie at -60,
    // 40, 140 and 240, so four columns reach 340 and cover the area. Tiles are drawn whole and may
    // stick out of it.
    const int32_t columns = axis(tileH, x, areaLeft, areaWidth, tw, ox, &firstX);
    const int32_t rows = axis(tileV, y, areaTop, areaHeight, th, oy, &firstY);
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < columns; ++j)
            Sprite_DrawVector(sprite, frame, colour, float(sprite->originX), float(sprite->originY),
                              firstX + float(j) * tw, firstY + float(i) * th, xScale, yScale, 0.0f, alpha);
}
