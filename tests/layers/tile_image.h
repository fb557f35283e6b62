// The tile-set image of the layer drawing process tests: 16 x 8, two 8 x 8
// tiles; tile image 1 (the right one) has a white top-left and a red
// top-right quarter over blue, so that mirror, flip and rotate show.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/graphics_device.h"

constexpr uint32_t kTileWhite = 0xFFFFFFFF, kTileRed = 0xFF0000FF, kTileBlue = 0xFFFF0000;

inline void WriteTileImage(const std::string& path) {
    std::vector<uint8_t> pixels(16 * 8 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            uint32_t c = 0xFF000000;
            if (x >= 8) c = y < 4 ? (x < 12 ? kTileWhite : kTileRed) : kTileBlue;
            for (int k = 0; k < 4; ++k) pixels[size_t((y * 16 + x) * 4 + k)] = uint8_t(c >> (8 * k));
        }
    ASSERT_TRUE(TestGraphics_WritePng(path, pixels.data(), 16, 8));
}
