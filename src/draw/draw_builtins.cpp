/*
 * Adapts script calls to the graphics back end: each built-in unpacks its RValue arguments by
 * fixed position and passes them to a GR_ or colour function, and the getters write a number back.
 * Pixel read-back runs the other way: ReadPixel turns a room position into a pixel through
 * s_roomToPixel, the back end fetches it, and Surface_PixelToValue makes a number or an array of
 * its bytes. Draw_Install hands that converter to the back end, so it belongs before the first
 * read-back. Scripts see the functions once RegisterDrawBuiltins has been called with the matching
 * registration point.
 */
#include "draw/draw_builtins.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/colours.h"
#include "data/buffer.h"
#include "draw/graphics3d_builtins.h"
#include "draw/high_score_drawing.h"
#include "draw/path_drawing.h"
#include "draw/texture_info_builtins.h"
#include "graphics/graphics_backend.h"
#include "graphics/primitives.h"
#include "draw/surfaces.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "world/motion_grid.h"

// ---- support operations ----

void Array_CreateReals(RValue* out, int32_t count, const double* values) {
    SharedArray* array = Array_Create();
    // The length is set first, because the loop writes straight into elements 0 to count - 1.
    Array_SetLength(array, count);
    for (int32_t i = 0; i < count; ++i) *SharedArray_GetElement(array, i) = RValue_MakeReal(values[i]);
    // The value is filled in a zeroed local and assigned whole, so a field not named here reaches
    // *out as zero.
    RValue value{};
    value.array = array;
    value.flags = 0;
    value.kind = RVK_ARRAY;
    *out = value;
}

// The sum is taken in 64 bits so that large script arguments cannot overflow. A component above
// 255 carries into the next one: (300, 0, 0) gives 300, which reads back as red 44 and green 1.
int64_t Colour_Make(int32_t r, int32_t g, int32_t b) {
    return static_cast<int64_t>(r) + static_cast<int64_t>(g) * 256 + static_cast<int64_t>(b) * 65536;
}
uint32_t Colour_GetRed(uint32_t colour) { return colour & 0xFF; }
uint32_t Colour_GetGreen(uint32_t colour) { return (colour >> 8) & 0xFF; }
uint32_t Colour_GetBlue(uint32_t colour) { return (colour >> 16) & 0xFF; }

namespace {
// Low byte first and read bytewise, so p may have any alignment: bytes 34 12 (hex) give 0x1234.
uint16_t Word16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The copy through memcpy avoids an unaligned or wrongly typed read, as p is only a byte pointer
// into pixel data.
float Float32(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}
// Buffer_HalfToFloat returns the bit pattern of a float, not its value, hence the second copy.
float Half(const uint8_t* p) {
    const uint32_t bits = Buffer_HalfToFloat(Word16(p));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
// Spreads 0..15 over 0..255, which is a multiplication by 17: 8 becomes 136 and 15 becomes 255.
uint32_t Nibble(uint32_t value) { return std::min<uint32_t>(value * 255 / 15, 255); }
}  // namespace

// The format decides how many bytes are read from p, from 1 (format 12) to 16 (format 15), so the
// caller must supply a whole pixel. Floating-point formats give an array of four numbers, the rest
// a single number.
int32_t Surface_PixelToValue(RValue* out, const uint8_t* p, int32_t format) {
    switch (format) {
        // The word is put together unsigned, so a top byte of 255 gives a large positive number:
        // bytes 10 20 30 FF (hex) become 0xFF302010.
        case 6: {
            const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
            *out = RValue_MakeReal(v);
            return 1;
        }
        // One stored channel still gives four elements, the last three zero, so that scripts meet
        // the same array shape as with formats 14 and 15.
        case 9: {
            const double v[4] = {Half(p), 0, 0, 0};
            Array_CreateReals(out, 4, v);
            return 1;
        }
        case 10: {
            const double v[4] = {Float32(p), 0, 0, 0};
            Array_CreateReals(out, 4, v);
            return 1;
        }
        // Red is in bits 8 to 11, green in 4 to 7, blue in 0 to 3 and alpha in 12 to 15. They are
        // reordered to put red in the low byte: 0xF840 becomes 0xFF004488.
        case 11: {
            const uint32_t w = Word16(p);
            const uint32_t colour = Nibble((w >> 8) & 15) | Nibble((w >> 4) & 15) << 8 | Nibble(w & 15) << 16 |
                                    Nibble((w >> 12) & 15) << 24;
            *out = RValue_MakeReal(colour);
            return 1;
        }
        // The byte goes out as it is, 0 to 255, without scaling.
        case 12: *out = RValue_MakeReal(p[0]); return 1;
        case 13: *out = RValue_MakeReal(Word16(p)); return 1;
        case 14: {
            const double v[4] = {Half(p), Half(p + 2), Half(p + 4), Half(p + 6)};
            Array_CreateReals(out, 4, v);
            return 1;
        }
        case 15: {
            const double v[4] = {Float32(p), Float32(p + 4), Float32(p + 8), Float32(p + 12)};
            Array_CreateReals(out, 4, v);
            return 1;
        }
        // The out value is set here too, so a caller that ignores the -1 still has a valid number.
        default: *out = RValue_MakeReal(0); return -1;
    }
}

namespace {
// A motion grid's cell: a filled rectangle with four equal corners.
void DrawGridCell(float x1, float y1, float x2, float y2, uint32_t colour) {
    GR_Draw_RectangleColour(colour, colour, colour, colour, false, x1, y1, x2, y2);
}
}  // namespace

namespace {
// Null until the host sets it; ReadPixel tests it before each call.
RoomToPixelFn s_roomToPixel = nullptr;
}  // namespace

// Passing null goes back to plain rounding.
void Draw_SetRoomToPixel(RoomToPixelFn map) { s_roomToPixel = map; }

// Hands over functions that the back end and the motion grid call later, so neither has to depend
// on this code.
void Draw_Install() {
    GR_SetPixelToValue(Surface_PixelToValue);
    MotionGrid_SetRectangleDrawer(DrawGridCell);
    GR_Surface_InstallBufferAccess();
}

// ---- built-ins ----

namespace {

// Short readers for the tables of calls below. The built-ins index args without looking at the
// argument count, so the count in a kBuiltins row must cover the highest index its function reads.
float F(const RValue* args, int32_t i) { return Arg_ReadFloat(args, i); }
uint32_t C(const RValue* args, int32_t i) { return Arg_ReadUInt32(args, i); }
bool B(const RValue* args, int32_t i) { return Arg_ReadBool(args, i); }
void Number(RValue* result, double value) { *result = RValue_MakeReal(value); }

WF_BUILTIN(F_DrawSetColour) {
    (void)result;
    GR_Draw_SetColour(C(args, 0));
}
WF_BUILTIN(F_DrawSetAlpha) {
    (void)result;
    GR_Draw_SetAlpha(F(args, 0));
}
void F_DrawGetColour(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    // The top byte is masked off, so a script gets a plain colour of at most 0xFFFFFF even if it
    // set one with higher bits.
    Number(result, GR_Draw_GetColour() & 0xFFFFFFu);
}
void F_DrawGetAlpha(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    Number(result, GR_Draw_GetAlpha());
}
WF_BUILTIN(F_MakeColourRGB) {
    Number(result, static_cast<double>(
                       Colour_Make(Arg_ReadInt32(args, 0), Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2))));
}
WF_BUILTIN(F_MakeColourHSV) {
    float h = F(args, 0), s = F(args, 1), v = F(args, 2);
    // The clamp works in place through the pointers, so the conversion sees the limited values and
    // not the script's own.
    Colour_ClampRGB(&h, &s, &v);
    Number(result, Colour_HSVToRGB(h, s, v));
}
WF_BUILTIN(F_ColourGetRed) { Number(result, Colour_GetRed(C(args, 0))); }
WF_BUILTIN(F_ColourGetGreen) { Number(result, Colour_GetGreen(C(args, 0))); }
WF_BUILTIN(F_ColourGetBlue) { Number(result, Colour_GetBlue(C(args, 0))); }
// Converts the whole colour and picks one part: 0 hue, 1 saturation, 2 value. The index is not
// checked, so callers must stay within 0..2.
float HSVPart(const RValue* args, int part) {
    float hsv[3];
    Colour_ToHSV(C(args, 0), &hsv[0], &hsv[1], &hsv[2]);
    return hsv[part];
}
WF_BUILTIN(F_ColourGetHue) { Number(result, HSVPart(args, 0)); }
WF_BUILTIN(F_ColourGetSaturation) { Number(result, HSVPart(args, 1)); }
WF_BUILTIN(F_ColourGetValue) { Number(result, HSVPart(args, 2)); }
WF_BUILTIN(F_MergeColour) { Number(result, Colour_Merge(C(args, 0), C(args, 1), F(args, 2))); }

WF_BUILTIN(F_DrawClear) {
    (void)result;
    // The alpha byte is forced to 255, so this clear is opaque whatever the script's top byte
    // holds; draw_clear_alpha passes its alpha separately.
    GR_Draw_Clear(C(args, 0) | 0xFF000000u);
}
WF_BUILTIN(F_DrawClearAlpha) {
    (void)result;
    GR_Draw_ClearAlpha(C(args, 0), F(args, 1));
}
WF_BUILTIN(F_DrawPoint) {
    (void)result;
    GR_Draw_Point(F(args, 0), F(args, 1));
}
WF_BUILTIN(F_DrawPointColour) {
    (void)result;
    // Scripts give coordinates first and colours after them, while the back end's coloured shapes
    // take the colours first. The argument indexes in the calls below therefore run out of order
    // on purpose.
    GR_Draw_PointColour(C(args, 2), F(args, 0), F(args, 1));
}
WF_BUILTIN(F_DrawLine) {
    (void)result;
    GR_Draw_Line(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
WF_BUILTIN(F_DrawLineWidth) {
    (void)result;
    GR_Draw_LineWidth(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
WF_BUILTIN(F_DrawLineColour) {
    (void)result;
    GR_Draw_LineColour(C(args, 4), C(args, 5), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
WF_BUILTIN(F_DrawLineWidthColour) {
    (void)result;
    GR_Draw_LineWidthColour(C(args, 5), C(args, 6), F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
WF_BUILTIN(F_DrawRectangle) {
    (void)result;
    GR_Draw_Rectangle(B(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
WF_BUILTIN(F_DrawRectangleColour) {
    (void)result;
    GR_Draw_RectangleColour(C(args, 4), C(args, 5), C(args, 6), C(args, 7), B(args, 8), F(args, 0), F(args, 1),
                            F(args, 2), F(args, 3));
}
WF_BUILTIN(F_DrawRoundRect) {
    (void)result;
    // The two tens fill the places that draw_roundrect_ext takes from arguments 4 and 5.
    GR_Draw_RoundRect(B(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10, 10);
}
WF_BUILTIN(F_DrawRoundRectExt) {
    (void)result;
    // The flag counts as set for any number above zero, so 0.2 is true and -1 is false.
    // F_DrawTriangle does the same, while their coloured twins go through Arg_ReadBool.
    GR_Draw_RoundRect(F(args, 6) > 0, F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5));
}
WF_BUILTIN(F_DrawRoundRectColour) {
    (void)result;
    GR_Draw_RoundRectColour(C(args, 4), C(args, 5), B(args, 6), F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10,
                            10);
}
WF_BUILTIN(F_DrawRoundRectColourExt) {
    (void)result;
    GR_Draw_RoundRectColour(C(args, 6), C(args, 7), B(args, 8), F(args, 0), F(args, 1), F(args, 2), F(args, 3),
                            F(args, 4), F(args, 5));
}
WF_BUILTIN(F_DrawTriangle) {
    (void)result;
    GR_Draw_Triangle(F(args, 6) > 0, F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5));
}
WF_BUILTIN(F_DrawTriangleColour) {
    (void)result;
    GR_Draw_TriangleColour(C(args, 6), C(args, 7), C(args, 8), B(args, 9), F(args, 0), F(args, 1), F(args, 2),
                           F(args, 3), F(args, 4), F(args, 5));
}
WF_BUILTIN(F_DrawCircle) {
    (void)result;
    GR_Draw_Circle(B(args, 3), F(args, 0), F(args, 1), F(args, 2));
}
WF_BUILTIN(F_DrawCircleColour) {
    (void)result;
    GR_Draw_CircleColour(C(args, 3), C(args, 4), B(args, 5), F(args, 0), F(args, 1), F(args, 2));
}
WF_BUILTIN(F_DrawEllipse) {
    (void)result;
    GR_Draw_Ellipse(B(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
WF_BUILTIN(F_DrawEllipseColour) {
    (void)result;
    GR_Draw_EllipseColour(C(args, 4), C(args, 5), B(args, 6), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
WF_BUILTIN(F_DrawArrow) {
    (void)result;
    GR_Draw_Arrow(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
WF_BUILTIN(F_DrawButton) {
    (void)result;
    GR_Draw_Button(B(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
WF_BUILTIN(F_DrawHealthbar) {
    (void)result;
    // Scripts give only the end colours; the middle one is the half-way merge of the two. Both are
    // read once and used for the merge and the call.
    const uint32_t low = C(args, 6), high = C(args, 7);
    GR_Draw_Healthbar(C(args, 5), low, Colour_Merge(low, high, 0.5f), high, Arg_ReadInt32(args, 8), B(args, 9),
                      B(args, 10), F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
WF_BUILTIN(F_DrawSetCirclePrecision) {
    (void)result;
    GR_Draw_SetCirclePrecision(Arg_ReadInt32(args, 0));
}
void F_DrawGetCirclePrecision(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    Number(result, GR_Draw_GetCirclePrecision());
}
WF_BUILTIN(F_DrawPrimitiveBegin) {
    (void)result;
    // The -1 stands in the place where the textured form passes the script's texture.
    GR_Draw_PrimitiveBegin(Arg_ReadInt32(args, 0), -1);
}
WF_BUILTIN(F_DrawPrimitiveBeginTexture) {
    (void)result;
    GR_Draw_PrimitiveBegin(Arg_ReadInt32(args, 0), Arg_ReadPtrOrNumber(args, 1));
}
void F_DrawPrimitiveEnd(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) { GR_Draw_PrimitiveEnd(); }
WF_BUILTIN(F_DrawVertex) {
    (void)result;
    GR_Draw_Vertex(F(args, 0), F(args, 1));
}
WF_BUILTIN(F_DrawVertexColour) {
    (void)result;
    // Unlike the coloured shapes, the vertex calls keep the script's order: position, texture
    // coordinates if any, colour, alpha.
    GR_Draw_VertexColour(F(args, 0), F(args, 1), C(args, 2), F(args, 3));
}
WF_BUILTIN(F_DrawVertexTexture) {
    (void)result;
    GR_Draw_VertexTexture(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
WF_BUILTIN(F_DrawVertexTextureColour) {
    (void)result;
    GR_Draw_VertexTextureColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), F(args, 5));
}

// A script coordinate as a float, held within the float range.
float RoomCoordinate(const RValue* args, int32_t i) {
    // Converting a double beyond the float range is undefined, so it is clamped just inside: 1e300
    // becomes 3e38. NaN would pass through the clamp, so it is turned into 0 first.
    const double v = Arg_ReadReal(args, i);
    return std::isnan(v) ? 0.0f : static_cast<float>(std::clamp(v, -3.0e38, 3.0e38));
}
// Rounded to the nearest whole number, ties to even, held to the 32-bit range.
int32_t RoundedPixel(float v) {
    // 2.5 gives 2 and 3.5 gives 4. The clamp is done in double because a float cannot hold
    // INT32_MAX exactly and would round it up out of range. NaN must not arrive here;
    // RoomCoordinate has removed it.
    return static_cast<int32_t>(std::clamp<double>(std::nearbyint(v), INT32_MIN, INT32_MAX));
}

// The room position through the view being drawn; outside one only rounded.
void ReadPixel(RValue* result, const RValue* args) {
    const float rx = RoomCoordinate(args, 0), ry = RoomCoordinate(args, 1);
    // The rounded position is stored before the mapping runs, so it stands if the mapping leaves x
    // and y alone. The mapping gets the unrounded floats, so that any scaling works on the full
    // position.
    int32_t x = RoundedPixel(rx), y = RoundedPixel(ry);
    if (s_roomToPixel) s_roomToPixel(rx, ry, &x, &y);
    GR_D3D_GetPixel(x, y, result);
}
WF_BUILTIN(F_DrawGetPixel) {
    // Reads the same value as draw_getpixel_ext, then drops the alpha: a number keeps its low 24
    // bits (0xFF302010 becomes 0x302010) and an array is cut from four elements to three. A result
    // of another kind is left as it is.
    ReadPixel(result, args);
    if ((result->kind & RVK_MASK) == RVK_NUMBER) {
        result->real = static_cast<double>(static_cast<uint32_t>(result->real) & 0xFFFFFFu);
    } else if ((result->kind & RVK_MASK) == RVK_ARRAY && result->array) {
        Array_SetLength(result->array, 3);
    }
}
WF_BUILTIN(F_DrawGetPixelExt) { ReadPixel(result, args); }

// ORDER: the graphics group's registration order; names not built yet are
// absent, so scripts naming them fail to link.
constexpr BuiltinFunction kBuiltins[] = {
    {"draw_getpixel", F_DrawGetPixel, 2},
    {"draw_getpixel_ext", F_DrawGetPixelExt, 2},
    {"draw_set_color", F_DrawSetColour, 1},
    {"draw_set_colour", F_DrawSetColour, 1},
    {"draw_set_alpha", F_DrawSetAlpha, 1},
    {"draw_get_color", F_DrawGetColour, 0},
    {"draw_get_colour", F_DrawGetColour, 0},
    {"draw_get_alpha", F_DrawGetAlpha, 0},
    {"make_color_rgb", F_MakeColourRGB, 3},
    {"make_colour_rgb", F_MakeColourRGB, 3},
    {"make_color_hsv", F_MakeColourHSV, 3},
    {"make_colour_hsv", F_MakeColourHSV, 3},
    {"color_get_red", F_ColourGetRed, 1},
    {"colour_get_red", F_ColourGetRed, 1},
    {"color_get_green", F_ColourGetGreen, 1},
    {"colour_get_green", F_ColourGetGreen, 1},
    {"color_get_blue", F_ColourGetBlue, 1},
    {"colour_get_blue", F_ColourGetBlue, 1},
    {"color_get_hue", F_ColourGetHue, 1},
    {"colour_get_hue", F_ColourGetHue, 1},
    {"color_get_saturation", F_ColourGetSaturation, 1},
    {"colour_get_saturation", F_ColourGetSaturation, 1},
    {"color_get_value", F_ColourGetValue, 1},
    {"colour_get_value", F_ColourGetValue, 1},
    {"merge_color", F_MergeColour, 3},
    {"merge_colour", F_MergeColour, 3},
    {"draw_clear", F_DrawClear, 1},
    {"draw_clear_alpha", F_DrawClearAlpha, 2},
    {"draw_point", F_DrawPoint, 2},
    {"draw_line", F_DrawLine, 4},
    {"draw_line_width", F_DrawLineWidth, 5},
    {"draw_rectangle", F_DrawRectangle, 5},
    {"draw_roundrect", F_DrawRoundRect, 5},
    {"draw_roundrect_ext", F_DrawRoundRectExt, 7},
    {"draw_triangle", F_DrawTriangle, 7},
    {"draw_circle", F_DrawCircle, 4},
    {"draw_ellipse", F_DrawEllipse, 5},
    {"draw_arrow", F_DrawArrow, 5},
    {"draw_button", F_DrawButton, 5},
    {"draw_healthbar", F_DrawHealthbar, 11},
    {"draw_path", F_DrawPath, 4},
    {"draw_point_color", F_DrawPointColour, 3},
    {"draw_point_colour", F_DrawPointColour, 3},
    {"draw_line_color", F_DrawLineColour, 6},
    {"draw_line_colour", F_DrawLineColour, 6},
    {"draw_line_width_color", F_DrawLineWidthColour, 7},
    {"draw_line_width_colour", F_DrawLineWidthColour, 7},
    {"draw_rectangle_color", F_DrawRectangleColour, 9},
    {"draw_rectangle_colour", F_DrawRectangleColour, 9},
    {"draw_roundrect_color", F_DrawRoundRectColour, 7},
    {"draw_roundrect_colour", F_DrawRoundRectColour, 7},
    {"draw_roundrect_color_ext", F_DrawRoundRectColourExt, 9},
    {"draw_roundrect_colour_ext", F_DrawRoundRectColourExt, 9},
    {"draw_triangle_color", F_DrawTriangleColour, 10},
    {"draw_triangle_colour", F_DrawTriangleColour, 10},
    {"draw_circle_color", F_DrawCircleColour, 6},
    {"draw_circle_colour", F_DrawCircleColour, 6},
    {"draw_ellipse_color", F_DrawEllipseColour, 7},
    {"draw_ellipse_colour", F_DrawEllipseColour, 7},
    {"draw_get_circle_precision", F_DrawGetCirclePrecision, 0},
    {"draw_set_circle_precision", F_DrawSetCirclePrecision, 1},
    {"draw_primitive_begin", F_DrawPrimitiveBegin, 1},
    {"draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2},
    {"draw_primitive_end", F_DrawPrimitiveEnd, 0},
    {"draw_vertex", F_DrawVertex, 2},
    {"draw_vertex_color", F_DrawVertexColour, 4},
    {"draw_vertex_colour", F_DrawVertexColour, 4},
    {"draw_vertex_texture", F_DrawVertexTexture, 4},
    {"draw_vertex_texture_color", F_DrawVertexTextureColour, 6},
    {"draw_vertex_texture_colour", F_DrawVertexTextureColour, 6},
};
}  // namespace

// The count covers kBuiltins only; the texture info rows that DrawBuiltins_Register also enters
// are not in it.
const BuiltinFunction* DrawBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kBuiltins));
    // The table is static, so the pointer stays good for the whole run and the caller must not
    // free it.
    return kBuiltins;
}

void DrawBuiltins_Register() {
    // Rows are entered in table order, with the texture info rows after them; moving a row changes
    // the registration order.
    for (const BuiltinFunction& f : kBuiltins) Function_Register(f.name, f.function, f.argCount);
    for (const BuiltinFunction& f : TextureInfo_Rows()) Function_Register(f.name, f.function, f.argCount);
}

namespace {
// Called with the name of a registration point; a name that matches none of the three does
// nothing. The match is exact and case-sensitive.
void RegisterDrawBuiltins(const char* point) {
    if (strcmp(point, "draw.graphic") == 0) DrawBuiltins_Register();
    if (strcmp(point, "draw.highscore") == 0) Function_Register("draw_highscore", F_DrawHighscore, 4);
    if (strcmp(point, "draw.3d") == 0) Graphics3D_RegisterFunctions();
}
}  // namespace

RunnerPlugin Draw_RunnerPlugin() {
    // Zeroed first, so every hook that is not set here stays empty.
    RunnerPlugin plugin{};
    plugin.name = "draw";
    plugin.registerBuiltins = RegisterDrawBuiltins;
    return plugin;
}
