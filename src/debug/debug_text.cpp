// The debug-text routines: outlined text in the built-in debug font (image
// 15, 256 x 128, metrics u, v, advance, height for characters 32 to 136),
// filled rectangles, and text width. They draw with whatever set-up is
// current: callers bracket them with DebugOverlay_BeginRender/EndRender.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "debug/debug_overlay.h"
#include "graphics/embedded_images.h"
#include "graphics/vertex_batch.h"

namespace {
// Turns strings into textured quads, written straight into vertices reserved from the graphics
// batch. Debug_DrawTextOutlined formats its text once and passes it to Debug_DrawText five times,
// while Advance gives the glyph spacing for both drawing and Debug_TextWidth. The font texture is
// the one state kept between calls, so DebugText_SetFontTexture has to run before text is drawn.
constexpr int32_t kTabStop = 64;
// Characters without metrics (outside 32 to 136, not a tab) advance as a space.
constexpr int32_t kUnknownAdvance = 7;

TextureObject* s_font = nullptr;

int32_t Advance(unsigned char c) {
    const uint8_t* m = BuiltinImage_DebugFontMetrics(c);
    return m ? m[2] : kUnknownAdvance;
}
}  // namespace

void DebugText_SetFontTexture(TextureObject* font) { s_font = font; }

// Works in one pass over at most `maximum` bytes and gives the distance from x to the final pen
// position. Null or empty text, or a failed reservation, gives 0.
int32_t Debug_DrawText(uint32_t colour, const char* text, int32_t maximum, float x, float y, float xScale,
                       float yScale) {
    if (!text) return 0;
    const int32_t length = int32_t(strnlen(text, size_t(maximum > 0 ? maximum : 0)));
    if (length == 0) return 0;
    // Reserves the worst case of six vertices per byte; tabs and spaces use none, and the rest is
    // handed back after the loop.
    auto* v = static_cast<TexturedVertex*>(GR_Batch_AllocVertices(kPrimTriangles, s_font, 24, length * 6));
    if (!v) return 0;
    int32_t used = 0;
    float pen = float(int32_t(x));
    const float top = float(int32_t(y));
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t') {
            // Rounds up to a multiple of 64 from the screen's left edge, not from x: a pen at 70
            // gives 133 / 64 * 64 = 128.
            pen = float((int32_t(pen) + kTabStop - 1) / kTabStop * kTabStop);
            continue;
        }
        const uint8_t* m = BuiltinImage_DebugFontMetrics(c);
        // A space has metrics but no quad; it only moves the pen.
        if (m && c >= 33) {
            const float l = pen, r = pen + m[2] * xScale, t = top, b = top + m[3] * yScale;
            const float u0 = m[0] / 256.0f, v0 = m[1] / 128.0f, u1 = (m[0] + m[2]) / 256.0f,
                        v1 = (m[1] + m[3]) / 128.0f;
            const TexturedVertex quad[6] = {{l, t, 0.7f, colour, u0, v0}, {r, t, 0.7f, colour, u1, v0},
                                            {r, b, 0.7f, colour, u1, v1}, {r, b, 0.7f, colour, u1, v1},
                                            {l, b, 0.7f, colour, u0, v1}, {l, t, 0.7f, colour, u0, v0}};
            memcpy(v + used, quad, sizeof quad);
            used += 6;
        }
        pen += float(Advance(c)) * xScale;
    }
    GR_Batch_ReturnVertices(length * 6 - used);
    return int32_t(pen - x);
}

int32_t Debug_DrawTextOutlined(uint32_t outline, uint32_t colour, float x, float y, const char* format, ...) {
    if (!format) return 0;
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const int32_t n = int32_t(sizeof text);
    // The four diagonal copies go first so the coloured text lands on top.
    Debug_DrawText(outline, text, n, x - 1, y - 1, 1, 1);
    Debug_DrawText(outline, text, n, x + 1, y - 1, 1, 1);
    Debug_DrawText(outline, text, n, x - 1, y + 1, 1, 1);
    Debug_DrawText(outline, text, n, x + 1, y + 1, 1, 1);
    // The 2 accounts for the outline's one pixel on either side.
    return Debug_DrawText(colour, text, n, x, y, 1, 1) + 2;
}

void Debug_DrawFilledRect(uint32_t colour, float x, float y, float width, float height) {
    // Strip order: bottom left, top left, bottom right, top right. There is no texture, so the
    // coordinates stay zero.
    auto* v = static_cast<TexturedVertex*>(GR_Batch_AllocVertices(kPrimTriangleStrip, nullptr, 24, 4));
    if (!v) return;
    v[0] = {x, y + height, 0, colour, 0, 0};
    v[1] = {x, y, 0, colour, 0, 0};
    v[2] = {x + width, y + height, 0, colour, 0, 0};
    v[3] = {x + width, y, 0, colour, 0, 0};
}

// Sums advances at scale 1, without the outline's 2 pixels; null text gives 0.
int32_t Debug_TextWidth(const char* text, int32_t maximum) {
    int32_t width = 0;
    for (int32_t i = 0; text && text[i] && i < maximum; ++i) width += Advance(static_cast<unsigned char>(text[i]));
    return width;
}
