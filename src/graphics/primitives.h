// Primitive drawing: the untextured 2D shapes (points, lines, wide lines,
// triangles, rectangles, rounded rectangles, ellipses and circles, arrows,
// buttons, health bars) and the script's own primitives, all reserved in the
// vertex batcher. Owns the draw colour and alpha, the circle precision with
// its sine and cosine tables and the colour packing helpers. Every vertex
// carries the current depth.
//
// Colours are u32 with red in bits 0-7 and alpha in 24-31. Points, lines
// and outlines are moved a hundredth of a pixel right and down so that they
// land on the pixel they name; filled rectangles reach one whole pixel
// further right and down; ellipses and circles get no offset.
#pragma once

#include <cstdint>

struct TextureObject;

struct DrawState {
    uint32_t colour = 0xFF000000u;
    uint8_t alpha = 255;
    float pixelOffset[2] = {1.0f, 1.0f};
    int32_t circlePrecision = 24;
    float cosTable[65] = {};
    float sinTable[65] = {};
};
extern DrawState g_DrawState;

void GR_Draw_SetColour(uint32_t colour);
void GR_Draw_SetAlpha(float alpha);
uint32_t GR_Draw_GetColour();
float GR_Draw_GetAlpha();
uint32_t GR_Colour_MakeRGB(int32_t r, int32_t g, int32_t b);
uint8_t GR_Colour_AlphaToByte(float alpha);
uint32_t GR_Colour_WithAlpha(uint32_t colour, uint8_t alpha);
uint32_t GR_Colour_Lerp(uint32_t a, uint32_t b, float t);
// Four corner colours of a textured quad; the result lives until the next call.
const uint32_t* GR_Draw_MakeVertexColours(uint32_t colour, float alpha);
// The corner-id mode (shader_enable_corner_id): while it is on, the corners
// TL, TR, BR, BL of every textured quad carry their number 0..3 in the lowest
// bit of red (bit 0 of the number) and of blue (bit 1), for shaders that need
// to know the corner. Emitters that build their own corner colours pass them
// through GR_Draw_ApplyCornerIds, which does nothing while the mode is off.
void GR_Draw_SetCornerIds(bool on);
bool GR_Draw_CornerIds();
void GR_Draw_ApplyCornerIds(uint32_t corners[4]);

void GR_Draw_Clear(uint32_t colour);
void GR_Draw_ClearAlpha(uint32_t colour, float alpha);

void GR_Draw_Point(float x, float y);
void GR_Draw_PointColour(uint32_t colour, float x, float y);
void GR_Draw_Line(float x1, float y1, float x2, float y2);
void GR_Draw_LineColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2);
void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width);
void GR_Draw_LineWidthColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float width);
void GR_Draw_Triangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3);
void GR_Draw_TriangleColour(uint32_t c1, uint32_t c2, uint32_t c3, bool outline, float x1, float y1, float x2,
                            float y2, float x3, float y3);
void GR_Draw_Rectangle(bool outline, float x1, float y1, float x2, float y2);
void GR_Draw_RectangleColour(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1, float y1,
                             float x2, float y2);
void GR_Draw_RoundRect(bool outline, float x1, float y1, float x2, float y2, float rx, float ry);
void GR_Draw_RoundRectColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2,
                             float rx, float ry);
void GR_Draw_Ellipse(bool outline, float x1, float y1, float x2, float y2);
void GR_Draw_EllipseColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2);
void GR_Draw_Circle(bool outline, float x, float y, float r);
void GR_Draw_CircleColour(uint32_t centre, uint32_t edge, bool outline, float x, float y, float r);
void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size);
void GR_Draw_Button(bool up, float x1, float y1, float x2, float y2);
void GR_Draw_Healthbar(uint32_t back, uint32_t low, uint32_t middle, uint32_t high, int32_t direction, bool showBack,
                       bool showBorder, float x1, float y1, float x2, float y2, float amount);
void GR_Draw_SetCirclePrecision(int32_t precision);
int32_t GR_Draw_GetCirclePrecision();
void GR_Draw_InitCircleTables();

// The texture table lends primitives their textures: a slot index to its
// texture object when the texture is ready (null otherwise), *known false
// for a value that names no texture. Without a resolver only -1 is legal.
using PrimitiveTextureResolver = TextureObject* (*)(int64_t texture, bool* known);
void GR_Draw_SetTextureResolver(PrimitiveTextureResolver resolver);
// False after raising "Illegal texture supplied.".
bool GR_Draw_PrimitiveBegin(int32_t kind, int64_t texture);
void GR_Draw_Vertex(float x, float y);
void GR_Draw_VertexColour(float x, float y, uint32_t colour, float alpha);
void GR_Draw_VertexTexture(float x, float y, float u, float v);
void GR_Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha);
void GR_Draw_PrimitiveEnd();
// Back to the start (tests; the state otherwise lives for the whole run).
void GR_Draw_Reset();
