// Glyph quads and the multi-line drawing passes (text_drawing.h).
#include "draw/text_drawing.h"

#include <algorithm>
#include <cmath>

#include "core/colours.h"
#include "draw/font.h"
#include "draw/glyph_cache.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/texture_emitters.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"

namespace {
using Vertex = TexturedVertex;

// Public angles are in degrees. The texture draw calls below take radians, while the sprite
// services and Font_DrawLineTransformed take the angle in degrees.
constexpr float kDegrees = 0.017453292f;

// Looked up once per line and shared by its glyphs. With ok false the line still walks its
// advances but emits no quads.
struct GlyphTexture {
    TextureObject* texture = nullptr;
    float tw = 1.0f, th = 1.0f;  // texel sizes
    float ex = 0.0f, ey = 0.0f;  // the page entry's origin
    bool ok = false;
};

GlyphTexture TextureOf(const CFont* font) {
    GlyphTexture t;
    int32_t slot = font->textureSlot;
    // A page entry overrides the font's own slot, and its origin must then be added to the glyph
    // coordinates, which are relative to the entry.
    if (const TexturePageEntry* e = font->PageEntry()) {
        slot = e->page;
        t.ex = e->sourceX;
        t.ey = e->sourceY;
    }
    if (slot < 0) return t;
    TextureSlot* s = GR_Texture_Get(slot);
    if (!s) return t;
    t.texture = s->texture;
    t.tw = s->texelWidth;
    t.th = s->texelHeight;
    t.ok = true;
    return t;
}

// Corners TL, TR, BR, BL.
bool EmitQuad(const GlyphTexture& t, const GlyphRecord* g, const float px[4], const float py[4], const uint32_t c[4]) {
    auto* v = static_cast<Vertex*>(GR_Batch_AllocVertices(kPrimTriangles, t.texture, 24, 6));
    if (!v) return false;
    // The source rectangle is one texel larger than the glyph on each side. A glyph at x 10, width
    // 8, on an entry at 100 samples texels 109 to 119. Callers must make their quads w + 2 by h +
    // 2 to match, or the glyph is stretched.
    const float uL = (float(g->x) - 1 + t.ex) * t.tw, uR = (float(g->x) - 1 + t.ex + float(g->w) + 2) * t.tw;
    const float vT = (float(g->y) - 1 + t.ey) * t.th, vB = (float(g->y) - 1 + t.ey + float(g->h) + 2) * t.th;
    const float z = g_MatrixSet.depth;
    const Vertex tl{px[0], py[0], z, c[0], uL, vT}, tr{px[1], py[1], z, c[1], uR, vT};
    const Vertex br{px[2], py[2], z, c[2], uR, vB}, bl{px[3], py[3], z, c[3], uL, vB};
    // Two triangles sharing the TL to BR diagonal.
    v[0] = tl, v[1] = tr, v[2] = br, v[3] = br, v[4] = bl, v[5] = tl;
    return true;
}

// Glyphs without area or with a negative position get no quad, but the callers still add their
// shift to the pen.
bool Drawable(const GlyphRecord* g) { return g && int32_t(g->w) * int32_t(g->h) > 0 && g->x >= 0 && g->y >= 0; }

const FontSpriteServices& Sprites() { return Font_GetSpriteServices(); }

// Sprite fonts: spaces advance, other characters draw a frame.
void SpriteLine(CFont* font, const uint32_t* text, uint32_t colour, float x, float y, float xs, float ys,
                float angle, float alpha) {
    const FontSpriteServices& s = Sprites();
    if (!Font_SpriteExists(font->spriteIndex) || !s.draw) return;
    const float rad = angle * kDegrees, cs = std::cos(rad), sn = std::sin(rad);
    float penX = x, penY = y - float(font->ascenderOffset) * ys;
    // Only a rotated line moves its start by the scaled x origin, along the line's direction.
    if (std::fabs(angle) >= 0.001f && s.xOrigin) {
        const float ox = float(s.xOrigin(font->spriteIndex)) * xs;
        penX += cs * ox;
        penY -= sn * ox;
    }
    for (const uint32_t* p = text; *p; ++p) {
        // In a sprite font the glyph's w holds the frame to draw, not a width.
        GlyphRecord* g = font->GetGlyph(*p);
        if (!g) continue;
        if (*p != 32)
            s.draw(font->spriteIndex, g->w, penX + cs * float(g->offset) * xs, penY - sn * float(g->offset) * xs, xs,
                   ys, angle, colour, alpha);
        penX += cs * float(g->shift) * xs;
        penY -= sn * float(g->shift) * xs;
    }
}
}  // namespace

void Font_DrawLineTransformed(CFont* font, const uint32_t* text, uint32_t colour, float x, float y, float xs,
                              float ys, float angle, float alpha) {
    if (font->IsSprite()) {
        SpriteLine(font, text, colour, x, y, xs, ys, angle, alpha);
        return;
    }
    const GlyphTexture t = TextureOf(font);
    const uint32_t* cornerColours = GR_Draw_MakeVertexColours(colour, alpha);
    const uint32_t c[4] = {cornerColours[0], cornerColours[1], cornerColours[2], cornerColours[3]};
    const float S = font->IsSDF() ? float(font->sdfSpread) : 0.0f;
    const float rad = angle * kDegrees;
    const bool rotated = std::fabs(angle) >= 0.001f;
    // (Xx, Xy) is the screen step for one font unit along the line, (Yx, Yy) for one unit down. At
    // 90 degrees and scale 1 they are (0, -1) and (1, 0), so the text runs up the screen. Below
    // the angle threshold the exact scales are used, without sine and cosine rounding.
    const float Xx = rotated ? std::cos(rad) * xs : xs, Xy = rotated ? -std::sin(rad) * xs : 0.0f;
    const float Yx = rotated ? std::sin(rad) * ys : 0.0f, Yy = rotated ? std::cos(rad) * ys : ys;
    // The ascender offset is taken along the down axis, so it turns with the text.
    float penX = x - float(font->ascenderOffset) * Yx, penY = y - float(font->ascenderOffset) * Yy;
    const GlyphRecord* previous = nullptr;
    for (const uint32_t* p = text; *p; ++p) {
        GlyphRecord* g = font->GetGlyph(*p);
        // Kerning moves the pen before the glyph is placed, since it belongs to the pair. A
        // missing glyph sets previous to null, so no kerning is applied across the gap.
        if (previous && g) {
            const float k = float(Glyph_Kerning(g, previous->code));
            penX += k * Xx;
            penY += k * Xy;
        }
        previous = g;
        if (!g) continue;
        if (t.ok && Drawable(g)) {
            // The quad's top-left corner relative to the pen, in font units: back by the one-texel
            // border that EmitQuad samples, and by the spread for SDF fonts. With offset 2 and no
            // spread, a is 1 and b is -1; the other corners follow by adding w + 2 and h + 2 along
            // the two axes.
            const float a = float(g->offset) - 1 - S, b = -(1 + S);
            float px[4], py[4];
            px[0] = penX + a * Xx + b * Yx;
            py[0] = penY + a * Xy + b * Yy;
            px[1] = px[0] + float(g->w + 2) * Xx;
            py[1] = py[0] + float(g->w + 2) * Xy;
            px[2] = px[1] + float(g->h + 2) * Yx;
            py[2] = py[1] + float(g->h + 2) * Yy;
            px[3] = px[0] + float(g->h + 2) * Yx;
            py[3] = py[0] + float(g->h + 2) * Yy;
            // When no vertices can be had, the rest of the line is dropped.
            if (!EmitQuad(t, g, px, py, c)) return;
        }
        penX += float(g->shift) * Xx;
        penY += float(g->shift) * Xy;
    }
}

// The unrotated path: corners are axis-aligned and the scale comes from the font itself. Callers
// needing another scale or an angle use Font_DrawLineTransformed.
void Font_DrawLine(CFont* font, const uint32_t* text, uint32_t colour, float x, float y, float alpha) {
    if (font->IsSprite()) {
        SpriteLine(font, text, colour, x, y, font->scaleX, font->scaleY, 0.0f, alpha);
        return;
    }
    const GlyphTexture t = TextureOf(font);
    const uint32_t* cornerColours = GR_Draw_MakeVertexColours(colour, alpha);
    const uint32_t c[4] = {cornerColours[0], cornerColours[1], cornerColours[2], cornerColours[3]};
    const float S = font->IsSDF() ? float(font->sdfSpread) : 0.0f;
    const float sx = font->scaleX, sy = font->scaleY;
    const float top = y - float(font->ascenderOffset) * sy - 1 - S;
    float pen = x;
    const GlyphRecord* previous = nullptr;
    for (const uint32_t* p = text; *p; ++p) {
        GlyphRecord* g = font->GetGlyph(*p);
        if (previous && g) pen += float(Glyph_Kerning(g, previous->code)) * sx;
        previous = g;
        if (!g) continue;
        if (t.ok && Drawable(g)) {
            // With the pen at 100, offset 2, width 8, scale 1 and no spread, the quad spans x 101
            // to 111, the glyph plus its border.
            const float left = pen + (float(g->offset) - S) * sx - 1;
            const float right = left + float(g->w + 2) * sx, bottom = top + float(g->h + 2) * sy;
            const float px[4] = {left, right, right, left}, py[4] = {top, top, bottom, bottom};
            if (!EmitQuad(t, g, px, py, c)) return;
        }
        pen += float(g->shift) * sx;
    }
}

void Font_DrawLineColour(CFont* font, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float x, float y, float xs, float ys, float angle, float alpha) {
    float lineWidth = 0.0f;
    // The gradient's length is measured first, truncating to whole pixels after each glyph exactly
    // as u is advanced below. Two glyphs of shift 7 at scale 1.5 give 10, then 20. If the two sums
    // were rounded differently, the gradient would not end with the line.
    for (const uint32_t* p = text; *p; ++p) lineWidth = float(Math_TruncateToInt32(lineWidth + float(font->GetGlyphShift(*p)) * xs));
    // Keeps the divisions by L defined for lines without any advance.
    const float L = lineWidth > 0 ? lineWidth : 1.0f;
    const float rad = angle * kDegrees, cs = std::cos(rad), sn = std::sin(rad);
    const float S = font->IsSDF() ? float(font->sdfSpread) : 0.0f;
    const bool sprite = font->IsSprite();
    const FontSpriteServices& s = Sprites();
    if (sprite && (!Font_SpriteExists(font->spriteIndex) || !s.drawGeneral)) return;
    float penX = x + sn * float(-font->ascenderOffset) * ys, penY = y + cs * float(-font->ascenderOffset) * ys;
    // The sprite's scaled origin is rotated and taken off the pen on both axes and at any angle,
    // unlike in SpriteLine.
    if (sprite && s.xOrigin && s.yOrigin) {
        const float ox = float(s.xOrigin(font->spriteIndex)) * xs, oy = float(s.yOrigin(font->spriteIndex)) * ys;
        penX -= cs * ox + sn * oy;
        penY -= -sn * ox + cs * oy;
    }
    const GlyphRecord* previous = nullptr;
    float u = 0.0f;
    for (const uint32_t* p = text; *p; ++p) {
        GlyphRecord* g = font->GetGlyph(*p);
        // Kerning shifts the pen but not u, because lineWidth leaves it out as well.
        if (!sprite && previous && g) {
            const float k = float(Glyph_Kerning(g, previous->code)) * xs;
            penX += cs * k;
            penY -= sn * k;
        }
        previous = g;
        if (!g) continue;
        const float advance = float(g->shift) * xs;
        const uint32_t tl = Colour_Merge(c1, c2, u / L), tr = Colour_Merge(c1, c2, (u + advance) / L);
        const uint32_t br = Colour_Merge(c4, c3, (u + advance) / L), bl = Colour_Merge(c4, c3, u / L);
        if (sprite) {
            if (*p != 32)
                s.drawGeneral(font->spriteIndex, g->w, penX + cs * float(g->offset) * xs,
                              penY - sn * float(g->offset) * xs, xs, ys, angle, tl, tr, br, bl, alpha);
        } else if (Drawable(g)) {
            const float a = (float(g->offset) - 1 - S) * xs, b = -(1 + S) * ys;
            // Only the top-left corner is rotated here; the draw calls get the scale and angle and
            // work out the rest of the quad.
            const float gx = penX + cs * a + sn * b, gy = penY - sn * a + cs * b;
            if (const TexturePageEntry* e = font->PageEntry()) {
                GR_TPE_DrawGeneral(e, tl, tr, br, bl, float(g->x - 1), float(g->y - 1), float(g->w + 2),
                                   float(g->h + 2), gx, gy, xs, ys, rad, alpha);
            } else if (font->textureSlot >= 0) {
                GR_Texture_DrawGeneral(font->textureSlot, tl, tr, br, bl, float(g->x - 1), float(g->y - 1),
                                       float(g->w + 2), float(g->h + 2), gx, gy, xs, ys, rad, alpha);
            }
        }
        penX += cs * advance;
        penY -= sn * advance;
        u = float(Math_TruncateToInt32(u + advance));
    }
}

namespace {
// The two colour variants use the call's four colours and its own alpha; the other two read the
// current draw colour and alpha.
enum class Variant { kPlain, kTransformed, kColour, kTransformedColour };

// Filled by position in the GR_Text_Draw functions, so the field order must match their
// initialisers.
struct DrawCall {
    Variant variant;
    float x, y, xs = 1, ys = 1, angle = 0;
    const char* text;
    int32_t separation, width;
    uint32_t c[4] = {};
    float alpha = 1;
};

// Draws all lines once. The position is passed apart from call.x and call.y so that the shadow can
// reuse the same call with an offset.
void Pass(CFont* font, const TextLines& lines, const DrawCall& call, float x, float y) {
    const int32_t h = font->LineHeight();
    const int32_t d = call.separation < 0 ? h : call.separation;
    const int32_t n = lines.Count();
    const bool transformed = call.variant == Variant::kTransformed || call.variant == Variant::kTransformedColour;
    const float rad = call.angle * kDegrees, cs = std::cos(rad), sn = std::sin(rad);
    const float sx = font->scaleX * call.xs, sy = font->scaleY * call.ys;
    const int32_t valign = GR_Text_GetVAlign(), halign = GR_Text_GetHAlign();
    float stepX = 0, stepY = float(d);
    if (transformed) {
        // Successive lines step along the rotated down direction, so the block turns as a whole
        // about its anchor.
        stepX = sn * float(d) * call.ys;
        stepY = cs * float(d) * call.ys;
        const float back = valign == 1 ? float(n) / 2.0f : valign == 2 ? float(n) : 0.0f;
        x -= back * stepX;
        y -= back * stepY;
    } else if (call.variant == Variant::kPlain) {
        // The plain variant aligns the true block height, one line height plus n - 1 separations;
        // the others count n separations. With line height 16, separation 20 and 3 lines, bottom
        // alignment moves up 56 here and 60 there. The 64-bit products avoid overflow with large
        // separations.
        if (valign == 1) y -= float(int64_t{h} / 2 + int64_t{n - 1} * d / 2);
        if (valign == 2) y -= float(int64_t{h} + int64_t{n - 1} * d);
    } else {
        if (valign == 1) y -= float(int64_t{n} * d / 2);
        if (valign == 2) y -= float(int64_t{n} * d);
    }
    const uint32_t colour = GR_Draw_GetColour();
    const float alpha = GR_Draw_GetAlpha();
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t* line = lines.Line(i);
        // An empty line draws nothing but still takes its step below, so blank lines keep their
        // space.
        if (*line) {
            const int32_t w = font->TextWidth(line, 0);
            float lx = x, ly = y;
            if (transformed) {
                // Alignment moves back along the rotated line, not along screen x. The half is
                // fractional here, while the untransformed branch halves whole pixels: a width of
                // 15 gives 7.5 here at scale 1 and 7 there.
                const float shift = halign == 1 ? float(w) * call.xs / 2 : halign == 2 ? float(w) * call.xs : 0.0f;
                lx -= cs * shift;
                ly += sn * shift;
            } else {
                lx -= float(halign == 1 ? w / 2 : halign == 2 ? w : 0);
            }
            switch (call.variant) {
                case Variant::kPlain: Font_DrawLine(font, line, colour, lx, ly, alpha); break;
                case Variant::kTransformed:
                    Font_DrawLineTransformed(font, line, colour, lx, ly, sx, sy, call.angle, alpha);
                    break;
                case Variant::kColour:
                    Font_DrawLineColour(font, line, call.c[0], call.c[1], call.c[2], call.c[3], lx, ly, font->scaleX,
                                        font->scaleY, 0.0f, call.alpha);
                    break;
                case Variant::kTransformedColour:
                    Font_DrawLineColour(font, line, call.c[0], call.c[1], call.c[2], call.c[3], lx, ly, sx, sy,
                                        call.angle, call.alpha);
                    break;
            }
        }
        x += stepX;
        y += stepY;
    }
}

// Common path of the four public calls: the text is split once, then Pass runs over the same lines
// for the shadow, if there is one, and for the text itself.
void DrawText(const DrawCall& call) {
    CFont* font = Font_GetCurrentOrDefault();
    TextLines lines;
    Text_SplitLines(call.text, call.width, font, &lines);
    if (lines.Count() == 0) return;
    const bool transformed = call.variant == Variant::kTransformed || call.variant == Variant::kTransformedColour;
    // The shadow goes first so that the text is drawn over it.
    if (Font_NeedsShadowPass(font, nullptr)) {
        float ox = font->effects.dropShadowOffsetX, oy = font->effects.dropShadowOffsetY;
        if (transformed) {
            // The offset is scaled and rotated like the text, so the shadow keeps its place
            // relative to the letters. An offset of (4, 4) at 90 degrees and scale 1 becomes (4,
            // -4).
            const float rad = call.angle * kDegrees, cs = std::cos(rad), sn = std::sin(rad);
            ox *= font->scaleX * call.xs;
            oy *= font->scaleY * call.ys;
            const float rx = ox * cs + oy * sn, ry = -ox * sn + oy * cs;
            ox = rx, oy = ry;
        }
        Font_BeginSDFShader(font, true, nullptr);
        Pass(font, lines, call, call.x + ox, call.y + oy);
        Font_EndSDFShader();
    }
    // Each pass has its own shader bracket, since the shadow and the text start it with different
    // arguments. Other fonts draw their text without one.
    if (font->IsSDF()) Font_BeginSDFShader(font, false, nullptr);
    Pass(font, lines, call, call.x, call.y);
    if (font->IsSDF()) Font_EndSDFShader();
}
}  // namespace

void GR_Text_Draw(float x, float y, const char* text, int32_t separation, int32_t width) {
    // The colours and alpha keep their defaults, which the plain and transformed variants don't
    // read.
    DrawText(DrawCall{Variant::kPlain, x, y, 1, 1, 0, text, separation, width});
}

void GR_Text_DrawTransformed(float x, float y, float xScale, float yScale, float angle, const char* text,
                             int32_t separation, int32_t width) {
    DrawText(DrawCall{Variant::kTransformed, x, y, xScale, yScale, angle, text, separation, width});
}

void GR_Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t width, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    // Scale 1 and angle 0 are placeholders: this variant draws with the font's own scale,
    // unrotated.
    DrawText(DrawCall{Variant::kColour, x, y, 1, 1, 0, text, separation, width, {c1, c2, c3, c4}, alpha});
}

void GR_Text_DrawTransformedColour(float x, float y, float xScale, float yScale, float angle, const char* text,
                                   int32_t separation, int32_t width, uint32_t c1, uint32_t c2, uint32_t c3,
                                   uint32_t c4, float alpha) {
    DrawText(DrawCall{Variant::kTransformedColour, x, y, xScale, yScale, angle, text, separation, width,
                      {c1, c2, c3, c4}, alpha});
}
