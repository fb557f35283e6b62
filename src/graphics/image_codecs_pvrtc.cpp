// PVRTC, 4 bits a pixel with alpha, in the legacy PVR container, decoded on
// the processor for devices without the compressed format.
//
// The format: a power-of-two image is cut into 4 x 4 blocks of 64 bits, kept
// in twiddled order (the bits of the block row and column interleaved, the
// row's bit lowest; the larger side's remaining bits on top). A block holds
// 32 bits of modulation (2 bits a pixel, the pixel at row y, column x in bits
// 2(4y + x)) and 32 bits of colour: bit 0 the punch-through mode, bits 1-15
// colour A and bits 16-31 colour B, each opaque (top bit set: RGB 5-5-4 for
// A, 5-5-5 for B) or translucent (alpha 3 bits, then RGB 4-4-3 for A, 4-4-4
// for B), widened to 5 bits of colour and 4 of alpha. Both colour images are
// enlarged bilinearly with each block's colour at pixel (4i + 2, 4j + 2) of
// its block (wrapping at the edges), widened to 8 bits, and each pixel mixes
// them by its modulation: A(8 - m) + B m over 8 with m 0, 3, 5 or 8; in
// punch-through mode m is 0, 4, 4 with alpha 0, or 8. Images below 8 pixels
// on a side are stored as 8.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "graphics/image_codecs.h"

namespace {

// r, g, b in 5 bits and alpha in 4.
struct Colour {
    uint8_t c[4];
};

uint32_t Word(const uint8_t* p) {
    uint32_t w;
    memcpy(&w, p, 4);
    return w;
}

uint8_t Widen4(uint32_t v) { return uint8_t(v << 1 | v >> 3); }
uint8_t Widen3(uint32_t v) { return uint8_t(v << 2 | v >> 1); }

Colour ColourA(uint32_t c) {
    if (c & 0x8000) return {{uint8_t(c >> 10 & 31), uint8_t(c >> 5 & 31), Widen4(c >> 1 & 15), 15}};
    return {{Widen4(c >> 8 & 15), Widen4(c >> 4 & 15), Widen3(c >> 1 & 7), uint8_t((c >> 12 & 7) << 1)}};
}

Colour ColourB(uint32_t c) {
    if (c & 0x8000) return {{uint8_t(c >> 10 & 31), uint8_t(c >> 5 & 31), uint8_t(c & 31), 15}};
    return {{Widen4(c >> 8 & 15), Widen4(c >> 4 & 15), Widen4(c & 15), uint8_t((c >> 12 & 7) << 1)}};
}

uint32_t Twiddle(uint32_t x, uint32_t y, uint32_t blocksX, uint32_t blocksY) {
    const uint32_t smaller = std::min(blocksX, blocksY);
    uint32_t out = 0, shift = 0;
    for (uint32_t bit = 1; bit < smaller; bit <<= 1, ++shift) {
        if (y & bit) out |= 1u << (2 * shift);
        if (x & bit) out |= 2u << (2 * shift);
    }
    return out | ((blocksX > blocksY ? x : y) >> shift) << (2 * shift);
}

bool PowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

struct Block {
    Colour a, b;
    uint32_t modulation;
    bool punchThrough;
};

// The bilinear mix of one channel of the four blocks around a pixel, at 16
// times the channel's scale.
int32_t Mix(int32_t p, int32_t q, int32_t r, int32_t s, int32_t fx, int32_t fy) {
    return (4 - fy) * ((4 - fx) * p + fx * q) + fy * ((4 - fx) * r + fx * s);
}

}  // namespace

bool ReadPVRInfo(const uint8_t* data, int32_t length, PVRHeader* header) {
    if (!data || length < kPVRHeaderBytes || Word(data + 44) != kPVRTag) return false;
    const uint32_t h = Word(data + 4), w = Word(data + 8);
    if (!PowerOfTwo(w) || !PowerOfTwo(h) || !Image_SizeAllowed(w, h)) return false;
    const int64_t bytes = int64_t(std::max(w, 8u)) * std::max(h, 8u) / 2;
    if (bytes > int64_t(length) - kPVRHeaderBytes) return false;
    header->width = int32_t(w), header->height = int32_t(h);
    header->dataBytes = bytes;
    return true;
}

uint8_t* ReadPVRTC(const uint8_t* data, int32_t length, int32_t* width, int32_t* height) {
    *width = *height = -1;
    PVRHeader header;
    if (!ReadPVRInfo(data, length, &header)) return nullptr;
    const int32_t w = header.width, h = header.height;
    const int32_t paddedW = std::max(w, 8), paddedH = std::max(h, 8);
    const uint32_t blocksX = uint32_t(paddedW / 4), blocksY = uint32_t(paddedH / 4);
    const uint8_t* words = data + kPVRHeaderBytes;
    std::vector<Block> blocks(size_t(blocksX) * blocksY);
    for (uint32_t by = 0; by < blocksY; ++by) {
        for (uint32_t bx = 0; bx < blocksX; ++bx) {
            const uint8_t* b = words + size_t(Twiddle(bx, by, blocksX, blocksY)) * 8;
            const uint32_t colour = Word(b + 4);
            blocks[size_t(by) * blocksX + bx] = {ColourA(colour & 0xFFFF), ColourB(colour >> 16), Word(b),
                                                 (colour & 1) != 0};
        }
    }
    auto* pixels = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(w) * h * 4, __FILE__, __LINE__, false));
    for (int32_t py = 0; py < h; ++py) {
        // The block row whose centre is at or above the pixel, and the
        // distance below it in pixels (0 to 3).
        const int32_t v = py - 2 + paddedH;
        const uint32_t y0 = uint32_t(v / 4) % blocksY, y1 = (y0 + 1) % blocksY;
        const int32_t fy = v % 4;
        for (int32_t px = 0; px < w; ++px) {
            const int32_t u = px - 2 + paddedW;
            const uint32_t x0 = uint32_t(u / 4) % blocksX, x1 = (x0 + 1) % blocksX;
            const int32_t fx = u % 4;
            const Block& p = blocks[size_t(y0) * blocksX + x0];
            const Block& q = blocks[size_t(y0) * blocksX + x1];
            const Block& r = blocks[size_t(y1) * blocksX + x0];
            const Block& s = blocks[size_t(y1) * blocksX + x1];
            int32_t a[4], b[4];
            for (int c = 0; c < 4; ++c) {
                const int32_t ma = Mix(p.a.c[c], q.a.c[c], r.a.c[c], s.a.c[c], fx, fy);
                const int32_t mb = Mix(p.b.c[c], q.b.c[c], r.b.c[c], s.b.c[c], fx, fy);
                // 5 bits at 16 times scale to 8 bits; 4-bit alpha the same.
                a[c] = c < 3 ? (ma >> 6) + (ma >> 1) : (ma >> 4) + ma;
                b[c] = c < 3 ? (mb >> 6) + (mb >> 1) : (mb >> 4) + mb;
            }
            const Block& own = blocks[size_t(py / 4) * blocksX + size_t(px / 4)];
            const uint32_t bits = own.modulation >> (2 * ((py % 4) * 4 + px % 4)) & 3;
            static constexpr int32_t kStandard[4] = {0, 3, 5, 8}, kPunch[4] = {0, 4, 4, 8};
            const int32_t weight = own.punchThrough ? kPunch[bits] : kStandard[bits];
            uint8_t* out = pixels + (size_t(py) * w + px) * 4;
            for (int c = 0; c < 4; ++c) out[c] = uint8_t((a[c] * (8 - weight) + b[c] * weight) / 8);
            if (own.punchThrough && bits == 2) out[3] = 0;
        }
    }
    *width = w, *height = h;
    return pixels;
}
