/*
 * Turns texture slots and page entries into coloured, textured vertices in the vertex batcher. An
 * emitter given a slot or entry resolves it through WholeTexture or PageOf and returns false when
 * that gives nothing; Place then lays out four corners, a colour array is filled, and Quad writes
 * two triangles. The page-entry part emitters first cut the request down with ClipPart, while the
 * tiled emitters compute a grid and fill the batch themselves. Depth, and the area
 * GR_TPE_DrawTiled covers, are read from g_MatrixSet during the call, so that state must be set
 * before drawing.
 */
#include "graphics/texture_emitters.h"

#include <algorithm>
#include <cmath>

#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"

namespace {
using Vertex = TexturedVertex;

// Asked by GR_TPE_DrawTiled on its way in; a true answer turns tiling off in both directions,
// leaving a single quad.
bool (*s_perspectiveCamera)() = nullptr;

struct Point {
    float x, y;
};

// Alpha held to 0..1 before it becomes a byte, rounded (NaN is 0; the
// truncated byte is GR_Colour_AlphaToByte's).
uint8_t AlphaByteRounded(float alpha) {
    // Written as > so that a NaN fails the test and never reaches lround. An alpha of 0.5 gives
    // 127.5, which rounds to 128 where truncation would give 127.
    return alpha > 0.0f ? uint8_t(std::lround(std::min(alpha, 1.0f) * 255.0f)) : 0;
}
// The colour's own top byte is dropped, not multiplied: 0xFF102030 with alpha 0x80 becomes
// 0x80102030.
uint32_t Packed(uint32_t colour, uint8_t alpha) { return (colour & 0xFFFFFFu) | (uint32_t(alpha) << 24); }

// Corners TL, TR, BR, BL of the offsets (left, top)-(right, bottom) around the anchor.
void Place(Point out[4], float x, float y, float left, float top, float right, float bottom, float angle,
           float threshold) {
    const float dx[4] = {left, right, right, left}, dy[4] = {top, top, bottom, bottom};
    // Callers that never rotate pass angle 0 with threshold 1, which always takes this branch and
    // skips the trigonometry.
    if (std::fabs(angle) < threshold) {
        for (int i = 0; i < 4; ++i) out[i] = {x + dx[i], y + dy[i]};
        return;
    }
    const float c = std::cos(angle), s = std::sin(angle);
    // With a quarter turn (c = 0, s = 1) the offset (10, 0) lands at (x, y - 10), so where y grows
    // downward a positive angle turns counter-clockwise. The anchor itself never moves.
    for (int i = 0; i < 4; ++i) out[i] = {x + c * dx[i] + s * dy[i], y - s * dx[i] + c * dy[i]};
}

bool Quad(TextureObject* texture, const Point p[4], float uL, float vT, float uR, float vB, const uint32_t c[4]) {
    // 24 is the byte size of one vertex (x, y, depth, colour, u, v at four bytes each) and must
    // stay in step with TexturedVertex.
    auto* v = static_cast<Vertex*>(GR_Batch_AllocVertices(kPrimTriangles, texture, 24, 6));
    if (!v) return false;
    const float z = g_MatrixSet.depth;
    const Vertex tl{p[0].x, p[0].y, z, c[0], uL, vT}, tr{p[1].x, p[1].y, z, c[1], uR, vT};
    const Vertex br{p[2].x, p[2].y, z, c[2], uR, vB}, bl{p[3].x, p[3].y, z, c[3], uL, vB};
    // The triangles share the TL-BR diagonal, so those two corners are written twice.
    v[0] = tl, v[1] = tr, v[2] = br, v[3] = br, v[4] = bl, v[5] = tl;
    return true;
}

// Bypasses GR_Draw_MakeVertexColours, so the four corners get exactly the colour given.
void Same(uint32_t out[4], uint32_t colour) { out[0] = out[1] = out[2] = out[3] = colour; }
void Corners(uint32_t out[4], uint32_t colour, float alpha) {
    // The four colours are copied out so that callers hold their own array instead of the returned
    // pointer.
    const uint32_t* c = GR_Draw_MakeVertexColours(colour, alpha);
    std::copy(c, c + 4, out);
}

// The slot of a whole-texture emitter: only one with its own object.
TextureSlot* WholeTexture(int32_t slot) {
    // Only bit 0 of the result decides; the other bits are ignored here.
    if (!(GR_Texture_EnsureLoaded(slot, 0, false, false, true) & 1)) return nullptr;
    return GR_Texture_Get(slot);
}

// A null entry gives null, so an emitter that calls this before anything else needs no null test
// of its own.
TextureSlot* PageOf(const TexturePageEntry* entry) { return entry ? GR_Texture_Get(entry->page) : nullptr; }

// A part of a page entry clipped to its cropped image; false when nothing is left.
struct ClippedPart {
    // x and y are the anchor after clipping. The offsets and size are unscaled and measured from
    // the top left of the cropped image, so callers still apply the scale to width and height.
    float x, y, offsetX, offsetY, width, height;
};
// left and top are in the uncropped image's coordinates, where the crop starts at (targetX,
// targetY).
bool ClipPart(const TexturePageEntry* e, float left, float top, float width, float height, float x, float y,
              float xScale, float yScale, float angle, ClippedPart* out) {
    const float c = std::cos(angle), s = std::sin(angle);
    float offsetX = left - e->targetX, offsetY = top - e->targetY;
    // What is cut from the left moves the anchor along the rotated x axis, so the rest stays where
    // it would have been drawn. With targetX 10, left 4, width 20, xScale 2 and angle 0, 6 units
    // are lost: width becomes 14 and x moves right by 12.
    if (left < e->targetX) {
        const float lost = e->targetX - left;
        width -= lost;
        x += lost * xScale * c;
        y -= lost * xScale * s;
        offsetX = 0;
    }
    // The same for the top, along the rotated y axis, whose direction is (s, c).
    if (top < e->targetY) {
        const float lost = e->targetY - top;
        height -= lost;
        x += lost * yScale * s;
        y += lost * yScale * c;
        offsetY = 0;
    }
    // Has to follow the left and top cuts, which reset the offsets. With targetWidth 32, offsetX
    // 20 and width 20, only 12 remain.
    width = std::min(width, e->targetWidth - offsetX);
    height = std::min(height, e->targetHeight - offsetY);
    if (width <= 0 || height <= 0) return false;
    *out = {x, y, offsetX, offsetY, width, height};
    return true;
}
}  // namespace

void GR_TPE_SetPerspectiveCameraQuery(bool (*query)()) { s_perspectiveCamera = query; }

// Takes corners in the order TL, TR, BR, BL and colours as they are, with no alpha applied. Unlike
// the emitters that look up a slot, it passes on Quad's result, so false here means the batch gave
// no vertices.
bool GR_Texture_DrawPos(TextureObject* texture, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, float x0,
                        float y0, float x1, float y1, float x2, float y2, float x3, float y3, float uL, float vT,
                        float uR, float vB) {
    const Point p[4] = {{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}};
    const uint32_t c[4] = {c0, c1, c2, c3};
    return Quad(texture, p, uL, vT, uR, vB, c);
}

bool GR_Texture_Draw(int32_t slot, float x, float y) {
    TextureSlot* s = WholeTexture(slot);
    if (!s) return false;
    Point p[4];
    Place(p, x, y, 0, 0, float(s->width), float(s->height), 0, 1);
    uint32_t c[4];
    Corners(c, 0xFFFFFFFFu, GR_Draw_GetAlpha());
    // Width times texel width is the image's far edge in texture coordinates: 100 wide with a
    // texel of 1/128 ends at 0.78125. Quad's result is ignored, since the return value only tells
    // whether the slot was found.
    Quad(s->texture, p, 0, 0, s->width * s->texelWidth, s->height * s->texelHeight, c);
    return true;
}

bool GR_TPE_Draw(TexturePageEntry* e, float x, float y) {
    TextureSlot* s = PageOf(e);
    if (!s) return false;
    // A zero size is replaced in the caller's entry itself and stays 1 after the call, which is
    // why the entry is not const.
    if (e->targetWidth == 0) e->targetWidth = 1;
    if (e->targetHeight == 0) e->targetHeight = 1;
    Point p[4];
    // The source rectangle is stretched over the target size. At x 100 with targetX 5 and
    // targetWidth 20, the quad spans 105 to 125.
    Place(p, x + e->targetX, y + e->targetY, 0, 0, e->targetWidth, e->targetHeight, 0, 1);
    uint32_t c[4];
    Corners(c, 0xFFFFFFFFu, GR_Draw_GetAlpha());
    Quad(s->texture, p, e->sourceX * s->texelWidth, e->sourceY * s->texelHeight,
         (e->sourceX + e->sourceWidth) * s->texelWidth, (e->sourceY + e->sourceHeight) * s->texelHeight, c);
    return true;
}

// The entry's target offsets and size are not read: the corners given must already allow for the
// crop.
bool GR_TPE_DrawPos(const TexturePageEntry* e, uint32_t colour, float x0, float y0, float x1, float y1, float x2,
                    float y2, float x3, float y3, float alpha) {
    TextureSlot* s = PageOf(e);
    if (!s) return false;
    const Point p[4] = {{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}};
    uint32_t c[4];
    Corners(c, colour, alpha);
    Quad(s->texture, p, e->sourceX * s->texelWidth, e->sourceY * s->texelHeight,
         (e->sourceX + e->sourceWidth) * s->texelWidth, (e->sourceY + e->sourceHeight) * s->texelHeight, c);
    return true;
}

bool GR_Texture_DrawExt(int32_t slot, uint32_t colour, float originX, float originY, float x, float y, float xScale,
                        float yScale, float angle, float alpha) {
    TextureSlot* s = WholeTexture(slot);
    if (!s) return false;
    // An empty slot is given an 8 by 8 size that stays in the slot. As 8 * 0.125 is 1, the quad
    // then covers the whole texture.
    if (s->width == 0 || s->height == 0) {
        s->width = s->height = s->textureWidth = s->textureHeight = 8;
        s->texelWidth = s->texelHeight = 0.125f;
    }
    // Puts the origin point of the image at (x, y), which is also the centre of rotation. A width
    // of 32 with originX 16 and xScale 2 spans -32 to 32 around x.
    const float left = -originX * xScale, top = -originY * yScale;
    Point p[4];
    Place(p, x, y, left, top, left + s->width * xScale, top + s->height * yScale, angle, 0.001f);
    uint32_t c[4];
    Same(c, Packed(colour, GR_Colour_AlphaToByte(alpha)));
    Quad(s->texture, p, 0, 0, s->width * s->texelWidth, s->height * s->texelHeight, c);
    return true;
}

bool GR_TPE_DrawExt(TexturePageEntry* e, uint32_t colour, float originX, float originY, float x, float y,
                    float xScale, float yScale, float angle, float alpha) {
    TextureSlot* s = PageOf(e);
    if (!s) return false;
    if (e->targetWidth == 0) e->targetWidth = 1;
    if (e->targetHeight == 0) e->targetHeight = 1;
    // The origin is measured in the uncropped image, so the crop offset comes off before scaling:
    // targetX 4, originX 16 and xScale 2 give a left edge of -24.
    const float left = (e->targetX - originX) * xScale, top = (e->targetY - originY) * yScale;
    Point p[4];
    Place(p, x, y, left, top, left + e->targetWidth * xScale, top + e->targetHeight * yScale, angle, 0.001f);
    uint32_t c[4];
    Corners(c, colour, alpha);
    Quad(s->texture, p, e->sourceX * s->texelWidth, e->sourceY * s->texelHeight,
         (e->sourceX + e->sourceWidth) * s->texelWidth, (e->sourceY + e->sourceHeight) * s->texelHeight, c);
    return true;
}

bool GR_TPE_DrawThrough(TexturePageEntry* e, const Matrix44& local, uint32_t colour, float originX, float originY,
                        float x, float y, float alpha) {
    TextureSlot* s = PageOf(e);
    if (!s) return false;
    if (e->targetWidth == 0) e->targetWidth = 1;
    if (e->targetHeight == 0) e->targetHeight = 1;
    const float left = e->targetX - originX, top = e->targetY - originY;
    Point p[4];
    Place(p, x, y, left, top, left + e->targetWidth, top + e->targetHeight, 0, 1);
    const float* m = local.m;
    // Both coordinates are worked out before q is assigned, so the new y still uses the old x.
    // Depth is left alone; Quad takes it from g_MatrixSet.
    for (Point& q : p) q = {q.x * m[0] + q.y * m[4] + m[12], q.x * m[1] + q.y * m[5] + m[13]};
    uint32_t c[4];
    Corners(c, colour, alpha);
    Quad(s->texture, p, e->sourceX * s->texelWidth, e->sourceY * s->texelHeight,
         (e->sourceX + e->sourceWidth) * s->texelWidth, (e->sourceY + e->sourceHeight) * s->texelHeight, c);
    return true;
}

namespace {
// Draws the rectangle as asked, without clipping it to the image, so the caller must keep it in
// range. Its top left corner sits at (x, y) and is the centre of rotation. With left 16, width 32
// and a texel of 1/64, u runs from 0.25 to 0.75.
bool WholePart(int32_t slot, const uint32_t c[4], float left, float top, float width, float height, float x,
               float y, float xScale, float yScale, float angle, float threshold) {
    TextureSlot* s = WholeTexture(slot);
    if (!s) return false;
    Point p[4];
    Place(p, x, y, 0, 0, width * xScale, height * yScale, angle, threshold);
    Quad(s->texture, p, left * s->texelWidth, top * s->texelHeight, (left + width) * s->texelWidth,
         (top + height) * s->texelHeight, c);
    return true;
}
}  // namespace

bool GR_Texture_DrawPart(int32_t slot, uint32_t colour, float left, float top, float width, float height, float x,
                         float y, float xScale, float yScale, float angle, float alpha) {
    uint32_t c[4];
    Same(c, Packed(colour, GR_Colour_AlphaToByte(alpha)));
    return WholePart(slot, c, left, top, width, height, x, y, xScale, yScale, angle, 0.001f);
}

bool GR_Texture_DrawGeneral(int32_t slot, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, float left, float top,
                            float width, float height, float x, float y, float xScale, float yScale, float angle,
                            float alpha) {
    // One alpha serves all four corners; any alpha in c0 to c3 is replaced.
    const uint8_t a = GR_Colour_AlphaToByte(alpha);
    const uint32_t c[4] = {Packed(c0, a), Packed(c1, a), Packed(c2, a), Packed(c3, a)};
    // The threshold is ten times finer than GR_Texture_DrawPart's: an angle of 0.0005 turns the
    // quad here but not there.
    return WholePart(slot, c, left, top, width, height, x, y, xScale, yScale, angle, 0.0001f);
}

bool GR_TPE_DrawPart(const TexturePageEntry* e, uint32_t colour, float left, float top, float width, float height,
                     float x, float y, float xScale, float yScale, float angle, float alpha) {
    TextureSlot* s = PageOf(e);
    if (!s) return false;
    ClippedPart part;
    // A part wholly inside the cropped-away margin draws nothing yet returns true, because the
    // page was found.
    if (!ClipPart(e, left, top, width, height, x, y, xScale, yScale, angle, &part)) return true;
    // The part is measured in target units, while the page may hold the image at another size;
    // these ratios convert to page texels. With sourceWidth 32 and targetWidth 64, an offset of 20
    // becomes 10 texels past sourceX.
    const float rx = e->targetWidth ? float(e->sourceWidth) / e->targetWidth : 1.0f;
    const float ry = e->targetHeight ? float(e->sourceHeight) / e->targetHeight : 1.0f;
    Point p[4];
    Place(p, part.x, part.y, 0, 0, part.width * xScale, part.height * yScale, angle, 0.001f);
    uint32_t c[4];
    Corners(c, colour, alpha);
    const float tw = s->texelWidth, th = s->texelHeight;
    Quad(s->texture, p, tw * (part.offsetX * rx + e->sourceX), th * (part.offsetY * ry + e->sourceY),
         tw * (part.width * rx + part.offsetX * rx + e->sourceX),
         th * (part.height * ry + part.offsetY * ry + e->sourceY), c);
    return true;
}

bool GR_TPE_DrawGeneral(const TexturePageEntry* e, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, float left,
                        float top, float width, float height, float x, float y, float xScale, float yScale,
                        float angle, float alpha) {
    TextureSlot* s = PageOf(e);
    if (!s) return false;
    ClippedPart part;
    if (!ClipPart(e, left, top, width, height, x, y, xScale, yScale, angle, &part)) return true;
    Point p[4];
    Place(p, part.x, part.y, 0, 0, part.width * xScale, part.height * yScale, angle, 0.0001f);
    const uint8_t a = AlphaByteRounded(alpha);
    uint32_t c[4] = {Packed(c0, a), Packed(c1, a), Packed(c2, a), Packed(c3, a)};
    // Runs after the alpha is packed, so it works on the final colours.
    GR_Draw_ApplyCornerIds(c);
    const float tw = s->texelWidth, th = s->texelHeight;
    Quad(s->texture, p, tw * (part.offsetX + e->sourceX), th * (part.offsetY + e->sourceY),
         tw * (part.offsetX + e->sourceX + part.width), th * (part.offsetY + e->sourceY + part.height), c);
    return true;
}

bool GR_Texture_DrawTiled(int32_t slot, bool tileH, bool tileV, uint32_t colour, float originX, float originY,
                          float x, float y, float xScale, float yScale, float areaLeft, float areaTop,
                          float areaWidth, float areaHeight, float alpha) {
    TextureSlot* s = WholeTexture(slot);
    if (!s) return false;
    // The step is cut to whole units while each quad keeps its full size: 10 wide at scale 1.25
    // steps by 12 but is drawn 12.5 wide.
    const int64_t tileW = int64_t(s->width * xScale), tileH64 = int64_t(s->height * yScale);
    // Also keeps the modulo below from dividing by zero and the loops moving forward. Negative
    // scales end here too.
    if (tileW <= 0 || tileH64 <= 0) return false;
    const int64_t areaRight = int64_t(areaLeft + areaWidth), areaBottom = int64_t(areaTop + areaHeight);
    // Finds the first tile that reaches the area. An axis that is not tiled keeps its position.
    auto start = [](int64_t position, int64_t tile, bool tiled, float areaStart) {
        if (!tiled) return position;
        // Brings the position to zero or less, within one tile: 25 with tile 10 gives 5, then -5.
        int64_t at = position % tile;
        if (at > 0) at -= tile;
        // Skips whole tiles in one jump, so a distant area costs no long loop. From -5 with tile
        // 10 and areaStart 37 it adds 40, and the tile at 35 ends at 45, inside the area.
        if (float(at) + tile < areaStart) at += (int64_t(areaStart - float(at)) / tile) * tile;
        while (float(at + tile) < areaStart) at += tile;
        return at;
    };
    const int64_t x0 = start(std::llround(x), tileW, tileH, areaLeft);
    const int64_t y0 = start(std::llround(y), tileH64, tileV, areaTop);
    const float left = -originX * xScale, top = -originY * yScale;
    const float right = s->width * xScale + left, bottom = s->height * yScale + top;
    const uint32_t colourPacked = Packed(colour, AlphaByteRounded(alpha));
    const float uR = s->width * s->texelWidth, vB = s->height * s->texelHeight;
    const float z = g_MatrixSet.depth;
    int64_t tiles = 0;
    // The tile limit is tested in both loops, since either can reach it. The breaks at their ends
    // stop after one tile on an axis that is not tiled.
    for (int64_t cx = x0; cx < areaRight && tiles < kMaxTiles; cx += tileW) {
        for (int64_t cy = y0; cy < areaBottom && tiles < kMaxTiles; cy += tileH64) {
            auto* v = static_cast<Vertex*>(GR_Batch_AllocVertices(kPrimTriangleFan, s->texture, 24, 4));
            // Running out of vertices midway keeps the tiles already written and still counts as
            // success.
            if (!v) return true;
            const float fx = float(cx), fy = float(cy);
            v[0] = {left + fx, top + fy, z, colourPacked, 0, 0};
            v[1] = {right + fx, top + fy, z, colourPacked, uR, 0};
            v[2] = {right + fx, bottom + fy, z, colourPacked, uR, vB};
            v[3] = {left + fx, bottom + fy, z, colourPacked, 0, vB};
            ++tiles;
            if (!tileV) break;
        }
        if (!tileH) break;
    }
    return true;
}

bool GR_TPE_DrawTiled(const TexturePageEntry* e, bool tileH, bool tileV, uint32_t colour, float originX,
                      float originY, float x, float y, float xScale, float yScale, float alpha) {
    // Comes before the divisions by tile size below.
    if (std::fabs(xScale) < 0.0001f || std::fabs(yScale) < 0.0001f) return false;
    if (s_perspectiveCamera && s_perspectiveCamera()) tileH = tileV = false;
    if (!tileH && !tileV) {
        // GR_TPE_DrawExt may write into the entry it gets, so it is given a copy and the const
        // entry stays unchanged.
        TexturePageEntry copy = *e;
        const bool drawn = GR_TPE_DrawExt(&copy, colour, originX, originY, x, y, xScale, yScale, 0, alpha);
        return drawn;
    }
    TextureSlot* s = PageOf(e);
    if (!s) return false;
    const ClipRect& area = g_MatrixSet.clip;
    // The step is the uncropped size, so the empty margins around the crop are kept between tiles.
    // It is positive even for a mirrored scale.
    const float tileW = std::fabs(xScale) * e->boundWidth, tileHt = std::fabs(yScale) * e->boundHeight;
    if (tileW <= 0 || tileHt <= 0) return false;
    double columns = 1, rows = 1;
    if (tileH) {
        // fmod keeps the sign of its first argument, so one more tile is taken off to start at or
        // before the area's edge. With x1 0 and tile 32, x 70 gives -26 and x -70 gives -38.
        x = area.x1 + std::fmod(x - area.x1, tileW) - tileW;
        // Rounds up and adds two tiles for the early start. An area of 100 with tile 32 needs 6
        // columns, which from -38 reach 154.
        columns = std::trunc((tileW - 1 + (area.x2 - area.x1)) / tileW + 2);
    }
    if (tileV) {
        y = area.y1 + std::fmod(y - area.y1, tileHt) - tileHt;
        rows = std::trunc((tileHt - 1 + (area.y2 - area.y1)) / tileHt + 2);
    }
    // Tiny scales would ask for billions of tiles: draw at most kMaxTiles.
    columns = std::clamp(columns, 1.0, double(kMaxTiles));
    // Rows get what the columns leave of the limit: 300 columns allow 218 rows, 65400 tiles in
    // all.
    rows = std::clamp(rows, 1.0, std::max(1.0, std::floor(double(kMaxTiles) / columns)));
    const float tw = s->texelWidth, th = s->texelHeight;
    const float uL = e->sourceX * tw, vT = e->sourceY * th;
    const float uR = (e->sourceX + e->sourceWidth) * tw, vB = (e->sourceY + e->sourceHeight) * th;
    const uint32_t* c = GR_Draw_MakeVertexColours(colour, alpha);
    const uint32_t c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
    const float z = g_MatrixSet.depth;
    int64_t remaining = int64_t(columns) * int64_t(rows), index = 0;
    const int64_t perColumn = int64_t(rows);
    while (remaining > 0) {
        // Counts vertices, not tiles. The cap is cut to a multiple of six so no quad is split
        // between allocations: a maximum of 1000 gives 996, or 166 tiles. At least one whole tile
        // is requested, so the loop always advances.
        int64_t chunk = std::min<int64_t>(remaining * 6, GR_Batch_GetMaxVertices());
        if (chunk > 6) chunk -= chunk % 6;
        if (chunk < 6) chunk = 6;
        auto* v = static_cast<Vertex*>(GR_Batch_AllocVertices(kPrimTriangles, s->texture, 24, int32_t(chunk)));
        if (!v) return true;
        for (int64_t k = 0; k < chunk / 6; ++k, ++index, --remaining) {
            // Tiles run down each column in turn: with 3 rows, index 7 is column 2, row 1. The
            // index carries on across allocations.
            const int64_t i = index / perColumn, j = index % perColumn;
            const float px0 = x + e->targetX * std::fabs(xScale) + float(i) * tileW;
            const float py0 = y + e->targetY * std::fabs(yScale) + float(j) * tileHt;
            const float px1 = px0 + e->targetWidth * xScale, py1 = py0 + e->targetHeight * yScale;
            v[0] = {px0, py1, z, c0, uL, vB};
            v[1] = {px0, py0, z, c1, uL, vT};
            v[2] = {px1, py0, z, c2, uR, vT};
            v[3] = v[2];
            v[4] = {px1, py1, z, c3, uR, vB};
            v[5] = v[0];
            v += 6;
        }
    }
    return true;
}
