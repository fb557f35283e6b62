/*
 * Turns the drawing calls for points, lines, rectangles, ellipses, arrows and bars into vertices
 * in the shared batch. Plain variants pass the current colour to a Colour variant, which replaces
 * the top byte with the draw alpha, reserves room through Reserve16 or Reserve24 and fills it with
 * Put at the current depth. Script primitives take another path: Begin clears one static buffer,
 * the vertex calls append to it and End copies it into the batch. Curves read the sine and cosine
 * tables in g_DrawState, which must be built before the first ellipse or rounded rectangle.
 */
#include "graphics/primitives.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/vertex_batch.h"
#include "value/runtime_error.h"

DrawState g_DrawState;

namespace {
// Position and colour without texture coordinates; the field order is the byte layout that goes
// into the batch.
struct V16 {
    float x, y, z;
    uint32_t colour;
};
struct V24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};
// Reserve16 and Reserve24 pass 16 and 24 as literal strides, so any padding or new field would
// shift all later vertices.
static_assert(sizeof(V16) == 16 && sizeof(V24) == 24);

// pixelOffset counts hundredths: a stored 50 moves a shape by 0.5.
constexpr float kOffsetUnit = 0.01f;
constexpr int kMaxPrimitiveVertices = 1001;

// Remembers the four corner colours for plain white and the alpha they were made with, so that
// repeated white draws at the same alpha need no refill.
struct WhiteCache {
    uint32_t colours[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    float alpha = 1.0f;
} s_white;
uint32_t s_corners[4];
bool s_cornerIds = false;

// The single script primitive being collected between Begin and End. Starting another discards its
// vertices.
struct Primitive {
    int32_t kind = 0;
    TextureObject* texture = nullptr;
    int32_t count = 0;
    V24 vertices[kMaxPrimitiveVertices];
} s_primitive;
PrimitiveTextureResolver s_resolver = nullptr;

float OffsetX() { return g_DrawState.pixelOffset[0] * kOffsetUnit; }
float OffsetY() { return g_DrawState.pixelOffset[1] * kOffsetUnit; }
float Depth() { return g_MatrixSet.depth; }
// The alpha byte of the colour passed in is dropped, so a caller cannot set opacity through it.
uint32_t WithDrawAlpha(uint32_t colour) { return GR_Colour_WithAlpha(colour, g_DrawState.alpha); }

// The result can be null, and callers then draw nothing. Otherwise all n vertices are the caller's
// to fill.
V16* Reserve16(int32_t kind, int32_t n) {
    return static_cast<V16*>(GR_Batch_AllocVertices(kind, nullptr, 16, n));
}
V24* Reserve24(int32_t kind, int32_t n) {
    return static_cast<V24*>(GR_Batch_AllocVertices(kind, nullptr, 24, n));
}
// The depth is read for each vertex as it is stored, so a later depth change does not move it.
void Put(V16* v, float x, float y, uint32_t colour) { *v = {x, y, Depth(), colour}; }
void Put(V24* v, float x, float y, uint32_t colour) { *v = {x, y, Depth(), colour, 0.0f, 0.0f}; }

// A whole number gains 0.01 and others pass through: 10 becomes 10.01, 10.5 stays. It is used on
// right and bottom edges.
float WholeNudge(float value) { return std::floor(value) == value ? value + 0.01f : value; }

// n + 1 entries are written, the last closing the circle at 2 pi, so loops can read entry i + 1
// without wrapping. At the highest precision, 64, each table needs 65 entries.
void BuildCircleTables(int32_t n) {
    g_DrawState.circlePrecision = n;
    for (int i = 0; i <= n; ++i) {
        const double angle = 2.0 * M_PI * i / n;
        g_DrawState.cosTable[i] = static_cast<float>(std::cos(angle));
        g_DrawState.sinTable[i] = static_cast<float>(std::sin(angle));
    }
}

// The strip repeats its first corner to close the loop. Single points on the corners back it up,
// since line rasterisation may leave an end pixel out. The two reservations are checked
// separately, so one can succeed without the other.
void RectangleOutline(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float l, float t, float r, float b) {
    if (V24* v = Reserve24(kPrimLineStrip, 5)) {
        Put(&v[0], l, t, c1);
        Put(&v[1], r, t, c2);
        Put(&v[2], r, b, c3);
        Put(&v[3], l, b, c4);
        Put(&v[4], l, t, c1);
    }
    if (V24* v = Reserve24(kPrimPoints, 4)) {
        Put(&v[0], l, t, c1);
        Put(&v[1], r, t, c2);
        Put(&v[2], r, b, c3);
        Put(&v[3], l, b, c4);
    }
}
}  // namespace

// ---- colour ----

void GR_Draw_SetColour(uint32_t colour) {
    // The stored colour carries the draw alpha in its top byte, not the one passed in.
    // GR_Draw_SetAlpha rewrites the same byte, so the two calls may come in either order.
    g_DrawState.colour = static_cast<uint32_t>(g_DrawState.alpha) << 24 | (colour & 0xFFFFFFu);
}
void GR_Draw_SetAlpha(float alpha) {
    g_DrawState.alpha = GR_Colour_AlphaToByte(alpha);
    g_DrawState.colour = static_cast<uint32_t>(g_DrawState.alpha) << 24 | (g_DrawState.colour & 0xFFFFFFu);
}
uint32_t GR_Draw_GetColour() { return g_DrawState.colour; }
// The value comes back from a byte, so it is rounded: setting 0.5 stores 127 and reads back as
// about 0.498.
float GR_Draw_GetAlpha() { return g_DrawState.alpha / 255.0f; }

// Channels are masked, not clamped, so 256 becomes 0 and -1 becomes 255. Red lands in the low byte
// and the top byte stays 0.
uint32_t GR_Colour_MakeRGB(int32_t r, int32_t g, int32_t b) {
    return (static_cast<uint32_t>(b) & 0xFF) << 16 | (static_cast<uint32_t>(g) & 0xFF) << 8 |
           (static_cast<uint32_t>(r) & 0xFF);
}
// Values above 1 count as 1, and the fraction is cut off rather than rounded.
uint8_t GR_Colour_AlphaToByte(float alpha) {
    if (!(alpha > 0.0f)) return 0;  // NaN counts as 0
    return static_cast<uint8_t>(std::min(alpha, 1.0f) * 255.0f);
}
uint32_t GR_Colour_WithAlpha(uint32_t colour, uint8_t alpha) {
    return static_cast<uint32_t>(alpha) << 24 | (colour & 0xFFFFFFu);
}
// Blends the three colour channels and leaves the top byte 0, so the caller has to supply alpha.
// Halfway between 0 and 255 is 127.5, which rounds to 128; a t outside 0 to 1 is held to the
// channel range.
uint32_t GR_Colour_Lerp(uint32_t a, uint32_t b, float t) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const float ca = static_cast<float>((a >> shift) & 0xFF), cb = static_cast<float>((b >> shift) & 0xFF);
        const long channel = std::lround(ca * (1.0f - t) + cb * t);
        out |= static_cast<uint32_t>(std::clamp<long>(channel, 0, 255)) << shift;
    }
    return out;
}

// Returns four equal corner colours, which differ only when corner ids are on. The pointer leads
// to static storage that a later call may overwrite, so the values must be used or copied first.
const uint32_t* GR_Draw_MakeVertexColours(uint32_t colour, float alpha) {
    // Held to 0..255 before it becomes a whole number: an alpha past 1 is
    // opaque, a negative one or NaN transparent.
    const uint8_t b = GR_Colour_AlphaToByte(alpha);
    const uint32_t* result;
    if ((colour & 0xFFFFFFu) == 0xFFFFFFu) {
        if (!(std::fabs(alpha - s_white.alpha) <= 0.0001f)) {  // NaN fills it afresh too
            const uint32_t value = static_cast<uint32_t>(b) << 24 | 0xFFFFFFu;
            std::fill(std::begin(s_white.colours), std::end(s_white.colours), value);
            s_white.alpha = alpha;
        }
        result = s_white.colours;
        if (!s_cornerIds) return result;
        // The ids are stamped on a copy, because stamping the cache itself would spoil it for
        // later white draws.
        std::copy(std::begin(s_white.colours), std::end(s_white.colours), s_corners);
    } else {
        const uint32_t value = static_cast<uint32_t>(b) << 24 | (colour & 0xFFFFFFu);
        std::fill(std::begin(s_corners), std::end(s_corners), value);
    }
    GR_Draw_ApplyCornerIds(s_corners);
    return s_corners;
}
void GR_Draw_SetCornerIds(bool on) { s_cornerIds = on; }
bool GR_Draw_CornerIds() { return s_cornerIds; }

// Writes the corner number into the lowest bits of red and blue: red carries bit 0 and blue bit 1.
// Corner 3 gets both and corner 0 neither, so white at corner 0 becomes 0xFFFEFFFE. No channel
// changes by more than 1.
void GR_Draw_ApplyCornerIds(uint32_t corners[4]) {
    if (!s_cornerIds) return;
    for (int i = 0; i < 4; ++i) {
        corners[i] &= ~0x00010001u;
        if (i & 1) corners[i] |= 0x1u;
        if (i & 2) corners[i] |= 0x10000u;
    }
}

// ---- clear ----

void GR_Draw_Clear(uint32_t colour) {
    // Earlier shapes still in the batch must be drawn before the clear, or they would appear on
    // top of it.
    GR_Batch_Flush();
    GR_D3D_Clear(colour, 0, kClearColour | kClearDepthStencil, 1.0f);
}
void GR_Draw_ClearAlpha(uint32_t colour, float alpha) {
    GR_Draw_Clear(GR_Colour_WithAlpha(colour, GR_Colour_AlphaToByte(alpha)));
}

// ---- points and lines ----

void GR_Draw_Point(float x, float y) { GR_Draw_PointColour(g_DrawState.colour, x, y); }
void GR_Draw_PointColour(uint32_t colour, float x, float y) {
    if (V16* v = Reserve16(kPrimPoints, 1)) Put(v, x + OffsetX(), y + OffsetY(), WithDrawAlpha(colour));
}

void GR_Draw_Line(float x1, float y1, float x2, float y2) {
    GR_Draw_LineColour(g_DrawState.colour, g_DrawState.colour, x1, y1, x2, y2);
}
void GR_Draw_LineColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2) {
    V16* v = Reserve16(kPrimLines, 2);
    if (!v) return;
    Put(&v[0], x1 + OffsetX(), y1 + OffsetY(), WithDrawAlpha(c1));
    Put(&v[1], x2 + OffsetX(), y2 + OffsetY(), WithDrawAlpha(c2));
}

void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width) {
    GR_Draw_LineWidthColour(g_DrawState.colour, g_DrawState.colour, x1, y1, x2, y2, width);
}
// Draws the line as a rectangle of two triangles, moving each end by half the width at right
// angles to the line. From (0, 0) to (10, 0) with width 4, mx is 0 and my is 2, so the corners lie
// at y = 2 and y = -2.
void GR_Draw_LineWidthColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float width) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    // A line without length has no direction to divide by; written this way, the test also turns
    // away NaN.
    if (!(length > 0.0f)) return;
    const float mx = (width / 2) * dy / length, my = (width / 2) * dx / length;
    x1 += OffsetX();
    x2 += OffsetX();
    y1 += OffsetY();
    y2 += OffsetY();
    c1 = WithDrawAlpha(c1);
    c2 = WithDrawAlpha(c2);
    V24* v = Reserve24(kPrimTriangles, 6);
    if (!v) return;
    Put(&v[0], x1 - mx, y1 + my, c1);
    Put(&v[1], x2 - mx, y2 + my, c2);
    Put(&v[2], x2 + mx, y2 - my, c2);
    Put(&v[3], x2 + mx, y2 - my, c2);
    Put(&v[4], x1 + mx, y1 - my, c1);
    Put(&v[5], x1 - mx, y1 + my, c1);
}

void GR_Draw_Triangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3) {
    const uint32_t c = g_DrawState.colour;
    GR_Draw_TriangleColour(c, c, c, outline, x1, y1, x2, y2, x3, y3);
}
void GR_Draw_TriangleColour(uint32_t c1, uint32_t c2, uint32_t c3, bool outline, float x1, float y1, float x2,
                            float y2, float x3, float y3) {
    const float ox = OffsetX(), oy = OffsetY();
    c1 = WithDrawAlpha(c1);
    c2 = WithDrawAlpha(c2);
    c3 = WithDrawAlpha(c3);
    // An outline needs a fourth vertex to return to the first corner.
    V24* v = Reserve24(outline ? kPrimLineStrip : kPrimTriangles, outline ? 4 : 3);
    if (!v) return;
    Put(&v[0], x1 + ox, y1 + oy, c1);
    Put(&v[1], x2 + ox, y2 + oy, c2);
    Put(&v[2], x3 + ox, y3 + oy, c3);
    if (outline) Put(&v[3], x1 + ox, y1 + oy, c1);
}

// ---- rectangles ----

void GR_Draw_Rectangle(bool outline, float x1, float y1, float x2, float y2) {
    const uint32_t c = g_DrawState.colour;
    GR_Draw_RectangleColour(c, c, c, c, outline, x1, y1, x2, y2);
}
// The two forms treat coordinates differently: an outline is moved by the pixel offset, whereas a
// fill is not and has its second corner pushed out by 1. A fill from (0, 0) to (9, 9) thus reaches
// 10, and 10.01 after the nudge.
void GR_Draw_RectangleColour(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1, float y1,
                             float x2, float y2) {
    if (outline) {
        x1 += OffsetX();
        x2 += OffsetX();
        y1 += OffsetY();
        y2 += OffsetY();
    } else {
        x2 += 1.0f;
        y2 += 1.0f;
    }
    // Sorting the edges keeps c1 at the top left even if the corners arrive swapped; c2, c3 and c4
    // follow clockwise on screen.
    const float l = std::min(x1, x2), t = std::min(y1, y2);
    const float r = WholeNudge(std::max(x1, x2)), b = WholeNudge(std::max(y1, y2));
    c1 = WithDrawAlpha(c1);
    c2 = WithDrawAlpha(c2);
    c3 = WithDrawAlpha(c3);
    c4 = WithDrawAlpha(c4);
    if (outline) {
        RectangleOutline(c1, c2, c3, c4, l, t, r, b);
        return;
    }
    V24* v = Reserve24(kPrimTriangles, 6);
    if (!v) return;
    Put(&v[0], l, t, c1);
    Put(&v[1], r, t, c2);
    Put(&v[2], r, b, c3);
    Put(&v[3], r, b, c3);
    Put(&v[4], l, b, c4);
    Put(&v[5], l, t, c1);
}

// ---- ellipses and circles ----

void GR_Draw_Ellipse(bool outline, float x1, float y1, float x2, float y2) {
    GR_Draw_EllipseColour(g_DrawState.colour, g_DrawState.colour, outline, x1, y1, x2, y2);
}
// The box gives the centre and both radii, and the absolute differences make the corner order
// irrelevant. The pixel offset is not applied.
void GR_Draw_EllipseColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2) {
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    const float rx = std::fabs(x1 - x2) / 2, ry = std::fabs(y1 - y2) / 2;
    const int32_t n = g_DrawState.circlePrecision;
    const float* cs = g_DrawState.cosTable;
    const float* sn = g_DrawState.sinTable;
    centre = WithDrawAlpha(centre);
    edge = WithDrawAlpha(edge);
    if (outline) {
        // The extra vertex uses the closing table entry, which joins the strip to its start.
        V16* v = Reserve16(kPrimLineStrip, n + 1);
        if (!v) return;
        for (int i = 0; i <= n; ++i) Put(&v[i], cx + rx * cs[i], cy + ry * sn[i], edge);
        return;
    }
    // One triangle per segment, each starting at the centre so that the colour blends outwards;
    // precision 24 takes 72 vertices.
    V16* v = Reserve16(kPrimTriangles, 3 * n);
    if (!v) return;
    for (int i = 0; i < n; ++i) {
        Put(&v[3 * i], cx, cy, centre);
        Put(&v[3 * i + 1], cx + rx * cs[i], cy + ry * sn[i], edge);
        Put(&v[3 * i + 2], cx + rx * cs[i + 1], cy + ry * sn[i + 1], edge);
    }
}

void GR_Draw_Circle(bool outline, float x, float y, float r) {
    GR_Draw_Ellipse(outline, x - r, y - r, x + r, y + r);
}
void GR_Draw_CircleColour(uint32_t centre, uint32_t edge, bool outline, float x, float y, float r) {
    GR_Draw_EllipseColour(centre, edge, outline, x - r, y - r, x + r, y + r);
}

// Holds the precision to 4..64 and rounds it down to a multiple of 4, so 30 becomes 28.
// GR_Draw_RoundRectColour relies on this when it splits the tables into four equal quarters.
void GR_Draw_SetCirclePrecision(int32_t p) {
    if (p < 5) p = 4;
    if (p > 64) p = 64;
    BuildCircleTables(p / 4 * 4);
}
int32_t GR_Draw_GetCirclePrecision() { return g_DrawState.circlePrecision; }
void GR_Draw_InitCircleTables() { BuildCircleTables(24); }

// ---- rounded rectangles ----

void GR_Draw_RoundRect(bool outline, float x1, float y1, float x2, float y2, float rx, float ry) {
    GR_Draw_RoundRectColour(g_DrawState.colour, g_DrawState.colour, outline, x1, y1, x2, y2, rx, ry);
}
// Walks four quarter arcs around the corners and joins them into one closed outline; the straight
// sides come from linking the end of one arc to the start of the next.
void GR_Draw_RoundRectColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2,
                             float radiusX, float radiusY) {
    const float left = std::min(x1, x2), top = std::min(y1, y2);
    const float right = WholeNudge(std::max(x1, x2)), bottom = WholeNudge(std::max(y1, y2));
    const float w = right - left, h = bottom - top;
    // These are full corner widths, halved below. Limiting them to the box keeps a and b from
    // going negative; at the limit both are 0 and the shape is an ellipse.
    const float rx = std::min(radiusX, w), ry = std::min(radiusY, h);
    const float a = w / 2 - rx / 2, b = h / 2 - ry / 2;
    const float cx = left + w / 2, cy = top + h / 2;
    const int32_t n = g_DrawState.circlePrecision;
    const float* cs = g_DrawState.cosTable;
    const float* sn = g_DrawState.sinTable;
    std::vector<float> px, py;
    px.reserve(static_cast<size_t>(n) + 4);
    py.reserve(static_cast<size_t>(n) + 4);
    const float ax[4] = {a, -a, -a, a}, by[4] = {b, b, -b, -b};
    for (int q = 0; q < 4; ++q) {
        // Both ends of each quarter are included, so neighbouring arcs each get the shared angle.
        // With n = 24 that is 7 points per corner and 28 in all, the n + 4 reserved above.
        for (int i = q * n / 4; i <= (q + 1) * n / 4; ++i) {
            px.push_back(cx + ax[q] + rx / 2 * cs[i]);
            py.push_back(cy + by[q] + ry / 2 * sn[i]);
        }
    }
    const int32_t points = static_cast<int32_t>(px.size());
    centre = WithDrawAlpha(centre);
    edge = WithDrawAlpha(edge);
    if (outline) {
        V24* v = Reserve24(kPrimLineStrip, points + 1);
        if (!v) return;
        // The modulo brings the last vertex back to point 0 and closes the strip.
        for (int k = 0; k <= points; ++k) Put(&v[k], px[k % points], py[k % points], edge);
        return;
    }
    V24* v = Reserve24(kPrimTriangles, 3 * points);
    if (!v) return;
    for (int k = 0; k < points; ++k) {
        const int next = (k + 1) % points;
        Put(&v[3 * k], cx, cy, centre);
        Put(&v[3 * k + 1], px[k], py[k], edge);
        Put(&v[3 * k + 2], px[next], py[next], edge);
    }
}

// ---- arrow, button, health bar ----

void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0.0f)) return;
    GR_Draw_Line(x1, y1, x2, y2);
    // The head cannot be longer than the arrow.
    const float s = std::min(size, length);
    const float bx = x2 - dx * s / length, by = y2 - dy * s / length;
    // Makes the head's half width a third of its length. From (0, 0) to (30, 0) with size 12, the
    // base sits at x = 18 and its corners lie 4 to either side.
    const float k = s / (3 * length);
    const float ox = OffsetX(), oy = OffsetY();
    V24* v = Reserve24(kPrimTriangles, 3);
    if (!v) return;
    // No alpha step is needed, as the current colour already holds the draw alpha.
    const uint32_t c = g_DrawState.colour;
    Put(&v[0], bx - dy * k + ox, by + dx * k + oy, c);
    Put(&v[1], x2 + ox, y2 + oy, c);
    Put(&v[2], bx + dy * k + ox, by - dx * k + oy, c);
}

// Two triangles split along a diagonal give the light and dark edges, and swapping their colours
// makes the button look pressed. The face, 2 units in from each side, then covers the middle in
// the current colour.
void GR_Draw_Button(bool up, float x1, float y1, float x2, float y2) {
    const float ox = OffsetX(), oy = OffsetY();
    const uint32_t white = WithDrawAlpha(0xFFFFFF), grey = WithDrawAlpha(0x808080);
    const uint32_t first = up ? white : grey, second = up ? grey : white;
    if (V24* v = Reserve24(kPrimTriangles, 6)) {
        Put(&v[0], x1 + ox, y1 + oy, first);
        Put(&v[1], x2 + ox, y1 + oy, first);
        Put(&v[2], x1 + ox, y2 + oy, first);
        Put(&v[3], x1 + ox, y2 + oy, second);
        Put(&v[4], x2 + ox, y1 + oy, second);
        Put(&v[5], x2 + ox, y2 + oy, second);
    }
    // The offset is added here because a filled rectangle does not apply it.
    GR_Draw_Rectangle(false, x1 + 2 + ox, y1 + 2 + oy, x2 - 2 + ox, y2 - 2 + oy);
}

// Draws the optional background first, then shortens the box to the filled share and draws the bar
// over it. An amount of 0 or less, or NaN, leaves just the background.
void GR_Draw_Healthbar(uint32_t back, uint32_t low, uint32_t middle, uint32_t high, int32_t direction, bool showBack,
                       bool showBorder, float x1, float y1, float x2, float y2, float amount) {
    if (showBack) {
        GR_Draw_RectangleColour(back, back, back, back, false, x1, y1, x2, y2);
        if (showBorder) GR_Draw_RectangleColour(0, 0, 0, 0, true, x1, y1, x2, y2);
    }
    amount = std::clamp(amount, 0.0f, 100.0f);
    if (!(amount > 0.0f)) return;
    const float f = amount / 100;
    // The bar stays fixed at one side: right for 1, top for 2, bottom for 3 and left for any other
    // value.
    switch (direction) {
        case 1: x1 = x2 - f * (x2 - x1); break;
        case 2: y2 = y1 + f * (y2 - y1); break;
        case 3: y1 = y2 - f * (y2 - y1); break;
        default: x2 = x1 + f * (x2 - x1); break;
    }
    // Low blends to middle over the first half and middle to high over the second. An amount of 75
    // is halfway between middle and high, and exactly 50 gives middle from the lower branch.
    const uint32_t bar = amount > 50 ? GR_Colour_Lerp(middle, high, (amount - 50) / 50)
                                     : GR_Colour_Lerp(low, middle, amount / 50);
    GR_Draw_RectangleColour(bar, bar, bar, bar, false, x1, y1, x2, y2);
    if (showBorder) GR_Draw_RectangleColour(0, 0, 0, 0, true, x1, y1, x2, y2);
}

// ---- script primitives ----

void GR_Draw_SetTextureResolver(PrimitiveTextureResolver resolver) { s_resolver = resolver; }

// Starts an empty primitive; texture -1 means untextured. Other ids go to the resolver, and
// without one they count as unknown. The buffer is cleared before the lookup, so a refused id
// leaves no old vertices or texture behind.
bool GR_Draw_PrimitiveBegin(int32_t kind, int64_t texture) {
    s_primitive.count = 0;
    s_primitive.kind = kind;
    s_primitive.texture = nullptr;
    if (texture == -1) return true;
    bool known = false;
    TextureObject* object = s_resolver ? s_resolver(texture, &known) : nullptr;
    if (!known) {
        VM_Error("Illegal texture supplied.");
        return false;
    }
    s_primitive.texture = object;
    return true;
}

namespace {
void AddVertex(float x, float y, float u, float v, uint32_t colour) {
    // Vertices past the 1001st are dropped silently, which keeps the write inside the array.
    if (s_primitive.count >= kMaxPrimitiveVertices) return;
    s_primitive.vertices[s_primitive.count++] = {x, y, Depth(), colour, u, v};
}
}  // namespace

void GR_Draw_Vertex(float x, float y) { AddVertex(x, y, 0, 0, g_DrawState.colour); }
// Here alpha comes from the argument, not from the draw alpha.
void GR_Draw_VertexColour(float x, float y, uint32_t colour, float alpha) {
    AddVertex(x, y, 0, 0, GR_Colour_WithAlpha(colour, GR_Colour_AlphaToByte(alpha)));
}
void GR_Draw_VertexTexture(float x, float y, float u, float v) { AddVertex(x, y, u, v, g_DrawState.colour); }
void GR_Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha) {
    AddVertex(x, y, u, v, GR_Colour_WithAlpha(colour, GR_Colour_AlphaToByte(alpha)));
}

// Works out how many whole shapes the vertices make and draws nothing below one. Four vertices in
// a triangle strip give 2; an empty strip gives -2, which the same test catches.
void GR_Draw_PrimitiveEnd() {
    const int32_t n = s_primitive.count;
    int32_t primitives = 0;
    switch (s_primitive.kind) {
        case kPrimPoints: primitives = n; break;
        case kPrimLines: primitives = n / 2; break;
        case kPrimLineStrip: primitives = n - 1; break;
        case kPrimTriangles: primitives = n / 3; break;
        case kPrimTriangleStrip: case kPrimTriangleFan: primitives = n - 2; break;
        default: primitives = 0; break;
    }
    if (primitives < 1) return;
    auto* v = static_cast<V24*>(GR_Batch_AllocVertices(s_primitive.kind, s_primitive.texture, 24, n));
    if (v) std::copy(s_primitive.vertices, s_primitive.vertices + n, v);
}

// Clearing g_DrawState wipes the circle tables too, so they must be rebuilt straight after it. The
// texture resolver is kept.
void GR_Draw_Reset() {
    g_DrawState = DrawState{};
    GR_Draw_InitCircleTables();
    s_white = WhiteCache{};
    s_cornerIds = false;
    s_primitive.count = 0;
    s_primitive.kind = 0;
    s_primitive.texture = nullptr;
}

namespace {
// The circle tables are ready before any code runs.
const bool s_circleTablesBuilt = (GR_Draw_InitCircleTables(), true);
}  // namespace
