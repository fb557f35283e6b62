// The size cap shared by the decoders and the 2 x 2 reduction behind the
// global texture scale.
#include <cstring>

#include "graphics/image_codecs.h"

std::atomic<int32_t> g_TextureGlobalScale{1};

bool Image_SizeAllowed(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return false;
    if (width > kImageMaxPixelBytes || height > kImageMaxPixelBytes) return false;
    return width * height * 4 <= kImageMaxPixelBytes;
}

void Image_Downsample2x2(int32_t destWidth, int32_t destHeight, uint8_t* dest, int32_t srcWidth, int32_t srcHeight,
                         const uint8_t* src) {
    if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0 || !dest || !src) return;
    const int64_t xs = int64_t(srcWidth) * 65536 / destWidth;
    const int64_t ys = int64_t(srcHeight) * 65536 / destHeight;
    int64_t yAcc = 0;
    for (int32_t y = 0; y < destHeight; ++y, yAcc += ys) {
        // The second row and column are clamped so that a destination wider
        // than half the source cannot read past the last source pixel.
        int64_t sy = yAcc >> 16;
        int64_t sy1 = sy + 1 < srcHeight ? sy + 1 : srcHeight - 1;
        const uint8_t* row0 = src + sy * srcWidth * 4;
        const uint8_t* row1 = src + sy1 * srcWidth * 4;
        uint8_t* out = dest + int64_t(y) * destWidth * 4;
        int64_t xAcc = 0;
        for (int32_t x = 0; x < destWidth; ++x, xAcc += xs) {
            int64_t sx = xAcc >> 16;
            int64_t sx1 = sx + 1 < srcWidth ? sx + 1 : srcWidth - 1;
            // Read all four before writing: in place, the destination pixel
            // may be the first source pixel.
            uint8_t mean[4];
            for (int c = 0; c < 4; ++c) {
                int sum = row0[sx * 4 + c] + row0[sx1 * 4 + c] + row1[sx * 4 + c] + row1[sx1 * 4 + c];
                mean[c] = uint8_t(sum >> 2);
            }
            memcpy(out + x * 4, mean, 4);
        }
    }
}

void Image_ApplyTextureScale(uint8_t* pixels, int32_t* width, int32_t* height, int32_t scale) {
    if (!pixels || scale <= 1) return;
    for (;;) {
        if (*width <= 1 || *height < 2) return;
        int32_t w = *width / 2;
        int32_t h = *height / 2;
        Image_Downsample2x2(w, h, pixels, *width, *height, pixels);
        *width = w;
        *height = h;
        if (scale <= 3) return;
        scale /= 2;
    }
}
