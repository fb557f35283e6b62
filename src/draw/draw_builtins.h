// The colour and primitive drawing built-ins: the draw colour and alpha,
// making and taking apart colours, clears, the shapes, script primitives
// and reading back a pixel. Each reads its arguments with the argument
// readers and calls primitive drawing or the back end. Twins (colour and
// color) call one function. Also the pixel-to-value conversion of every
// surface format that read-back uses.
#pragma once

#include "runner/runner_plugins.h"

#include <cstdint>

#include "value/builtin_registry.h"

struct RValue;

// Enters the built-ins in the graphics group's order.
void DrawBuiltins_Register();
// Enters the built-ins at the registration point "draw.graphic".
RunnerPlugin Draw_RunnerPlugin();
const BuiltinFunction* DrawBuiltins_Table(int32_t* count);
// Gives the back end the pixel conversion (the host calls it at start).
void Draw_Install();
// How draw_getpixel turns a room position into a pixel of the current
// target: through the view port of the view being drawn (the host sets it);
// without it, or outside a view, the position is only rounded (ties to even).
using RoomToPixelFn = void (*)(float x, float y, int32_t* px, int32_t* py);
void Draw_SetRoomToPixel(RoomToPixelFn map);

// (out value, pixel bytes, surface format) -> 1, or -1 (and the number 0)
// for an unknown format.
int32_t Surface_PixelToValue(RValue* out, const uint8_t* pixel, int32_t format);
// Makes the out value a new array of count numbers.
void Array_CreateReals(RValue* out, int32_t count, const double* values);
// r + g x 256 + (b << 16), unmasked.
int64_t Colour_Make(int32_t r, int32_t g, int32_t b);
uint32_t Colour_GetRed(uint32_t colour);
uint32_t Colour_GetGreen(uint32_t colour);
uint32_t Colour_GetBlue(uint32_t colour);
