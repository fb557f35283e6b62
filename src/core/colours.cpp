// Colour packing, HSV conversion, merging and channel products.
#include "core/colours.h"

#include <cmath>

namespace {

// Written as a negated test so that NaN also becomes 0, which keeps the later casts to integer
// defined.
float Clamp255(float v) { return !(v > 0.0f) ? 0.0f : v > 255.0f ? 255.0f : v; }

uint32_t Channel(uint32_t colour, int shift) { return (colour >> shift) & 0xFF; }

}  // namespace

uint32_t Colour_Pack(uint32_t a, uint32_t b, uint32_t c) { return a << 16 | (b & 0xFF) << 8 | (c & 0xFF); }

uint32_t Colour_PackBytes(const uint8_t bytes[3]) { return uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2]; }

void Colour_ClampRGB(float* a, float* b, float* c) {
    *a = Clamp255(*a);
    *b = Clamp255(*b);
    *c = Clamp255(*c);
}

void Colour_RGBToHSV(uint32_t rgb, float* hue, float* saturation, float* value) {
    float r = Channel(rgb, 16) / 255.0f, g = Channel(rgb, 8) / 255.0f, b = Channel(rgb, 0) / 255.0f;
    float max = std::fmax(r, std::fmax(g, b));
    float min = std::fmin(r, std::fmin(g, b));
    float delta = max - min;
    float s = max == 0.0f ? 0.0f : delta / max;
    float h = 0.0f;
    // A grey or black colour has no hue and a delta of 0, so the divisions are skipped and hue
    // stays 0.
    if (s != 0.0f) {
        if (r == max)
            h = (g - b) * 60.0f / delta;
        else if (g == max)
            h = 120.0f + (b - r) * 60.0f / delta;
        else
            h = 240.0f + (r - g) * 60.0f / delta;
        // Red as the largest channel with more blue than green gives a negative angle: 0xFF00FF
        // gives -60, which becomes 300 and is stored as 212.5 on the 0 to 255 scale.
        if (h < 0.0f) h += 360.0f;
    }
    *hue = Clamp255(h * 255.0f / 360.0f);
    *saturation = Clamp255(s * 255.0f);
    *value = Clamp255(max * 255.0f);
}

// Takes red in the low byte, the order Colour_HSVToRGB returns, and swaps red and blue because
// Colour_RGBToHSV expects red in bits 16 to 23.
void Colour_ToHSV(uint32_t colour, float* hue, float* saturation, float* value) {
    uint32_t rgb = Channel(colour, 0) << 16 | Channel(colour, 8) << 8 | Channel(colour, 16);
    Colour_RGBToHSV(rgb, hue, saturation, value);
}

uint32_t Colour_HSVToRGB(float hue, float saturation, float value) {
    float s = saturation / 255.0f, v = value / 255.0f;
    float r = v, g = v, b = v;
    if (s != 0.0f) {
        float h = hue * 360.0f / 255.0f;
        // A hue of 255 is the full circle, the same red as 0. Left at 360 it would count as sector
        // 5 with f at 0 and come out magenta.
        if (h == 360.0f) h = 0.0f;
        float sector = std::floor(h / 60.0f);
        float f = h / 60.0f - sector;
        // p is the lowest channel, q falls across a sector and t rises. At full saturation and
        // value, hue 170 is 240 degrees: sector 4, t and p 0, giving 0xFF0000, blue in the high
        // byte.
        float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
        // Sectors past 5 count as 5 (and anything below 0, or NaN, as 0).
        int index = sector >= 5.0f ? 5 : sector > 0.0f ? static_cast<int>(sector) : 0;
        switch (index) {
            case 0: r = v, g = t, b = p; break;
            case 1: r = q, g = v, b = p; break;
            case 2: r = p, g = v, b = t; break;
            case 3: r = p, g = q, b = v; break;
            case 4: r = t, g = p, b = v; break;
            default: r = v, g = p, b = q; break;
        }
    }
    auto byte = [](float channel) { return static_cast<uint32_t>(Clamp255(std::trunc(channel * 255.0f + 0.5f))); };
    return byte(r) | byte(g) << 8 | byte(b) << 16;
}

uint32_t Colour_Merge(uint32_t colour1, uint32_t colour2, float amount) {
    uint32_t merged = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        float c1 = static_cast<float>(Channel(colour1, shift)), c2 = static_cast<float>(Channel(colour2, shift));
        // An amount of 0 gives colour1 and 1 gives colour2; amounts outside that range
        // extrapolate, hence the clamp below.
        float mixed = std::fma(c2, amount, c1 * (1.0f - amount));
        merged |= static_cast<uint32_t>(Clamp255(std::nearbyint(mixed))) << shift;
    }
    return merged;
}

uint32_t Colour_Multiply(uint32_t colour1, uint32_t colour2) {
    uint32_t product = 0;
    // The division comes before the shift and drops the fraction: 128 * 128 / 255 is 64. A channel
    // of 255 leaves the other unchanged, and bits 24 and up come out 0.
    for (int shift = 0; shift < 24; shift += 8) product |= Channel(colour1, shift) * Channel(colour2, shift) / 255 << shift;
    return product;
}
