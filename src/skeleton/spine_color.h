// The runtime's colour record: r, g, b, a as single-precision floats.
//
// Every setter keeps each component in 0..1: a component below 0 becomes 0,
// one above 1 becomes 1, and any other value (a NaN too) stays as it is.
// Colours are mostly held inline in other records; SpineColor_Create makes a
// separate record (the slots' dark colours), freed with Spine_Free.
#pragma once

struct SpineColor {
    float r, g, b, a;
};

// A new colour record, not cleared.
SpineColor* SpineColor_Create();
void SpineColor_SetFromFloats(SpineColor* colour, float r, float g, float b, float a);
// Stores r, g, b and clamps the alpha already held.
void SpineColor_SetRGB(SpineColor* colour, float r, float g, float b);
// Copies the four components as they are.
void SpineColor_SetFromColor(SpineColor* colour, const SpineColor* other);
void SpineColor_AddFloats(SpineColor* colour, float r, float g, float b, float a);
void SpineColor_Clamp(SpineColor* colour);
