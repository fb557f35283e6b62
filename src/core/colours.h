// Colour conversions behind the colour built-ins. Colours are 24-bit, either
// in the engine's layout (red in bits 0-7, green 8-15, blue 16-23) or in the
// RGB layout (red in bits 16-23, green 8-15, blue 0-7); each function says
// which it takes.
#pragma once

#include <cstdint>

// a << 16 | (b & 0xFF) << 8 | (c & 0xFF).
uint32_t Colour_Pack(uint32_t a, uint32_t b, uint32_t c);
// byte0 << 16 | byte1 << 8 | byte2.
uint32_t Colour_PackBytes(const uint8_t bytes[3]);
// Clamps each to 0..255 (NaN becomes 0).
void Colour_ClampRGB(float* a, float* b, float* c);
// RGB-layout colour -> hue, saturation and value, each on 0..255.
void Colour_RGBToHSV(uint32_t rgb, float* hue, float* saturation, float* value);
// Engine-layout colour -> hue, saturation and value, each on 0..255.
void Colour_ToHSV(uint32_t colour, float* hue, float* saturation, float* value);
// Hue, saturation and value on 0..255 -> engine-layout colour.
uint32_t Colour_HSVToRGB(float hue, float saturation, float value);
// Per channel c1 x (1 - amount) + c2 x amount, rounded to nearest even.
uint32_t Colour_Merge(uint32_t colour1, uint32_t colour2, float amount);
// Per channel c1 x c2 / 255, in the engine layout.
uint32_t Colour_Multiply(uint32_t colour1, uint32_t colour2);
