/*
 * Stores and adds colour components and then clamps the whole record in one place. Only the plain
 * copy skips the clamp, and a new record holds no usable values until all four components are set.
 */
#include "skeleton/spine_color.h"

#include "skeleton/spine_alloc.h"

namespace {
// Written as two comparisons so that a NaN passes through unchanged.
float Clamp01(float value) {
    if (value < 0.0f) return 0.0f;
    if (value > 1.0f) return 1.0f;
    return value;
}
}  // namespace

SpineColor* SpineColor_Create() { return SPINE_MALLOC(SpineColor, 1); }

void SpineColor_SetFromFloats(SpineColor* colour, float r, float g, float b, float a) {
    colour->r = r;
    colour->g = g;
    colour->b = b;
    colour->a = a;
    SpineColor_Clamp(colour);
}

void SpineColor_SetRGB(SpineColor* colour, float r, float g, float b) {
    colour->r = r;
    colour->g = g;
    colour->b = b;
    SpineColor_Clamp(colour);
}

void SpineColor_SetFromColor(SpineColor* colour, const SpineColor* other) { *colour = *other; }

// Clamps after adding, so amounts may be negative: 0.9 plus 0.3 ends at 1, and 0.2 minus 0.5 ends
// at 0.
void SpineColor_AddFloats(SpineColor* colour, float r, float g, float b, float a) {
    colour->r += r;
    colour->g += g;
    colour->b += b;
    colour->a += a;
    SpineColor_Clamp(colour);
}

void SpineColor_Clamp(SpineColor* colour) {
    colour->r = Clamp01(colour->r);
    colour->g = Clamp01(colour->g);
    colour->b = Clamp01(colour->b);
    colour->a = Clamp01(colour->a);
}
