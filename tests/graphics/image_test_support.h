// Fixture files and decoded pixel blocks for the image tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/memory_manager.h"

// A file under tests/fixtures/images (empty when missing).
inline std::vector<uint8_t> ImageFixture(const std::string& name) {
    std::ifstream in(std::string(WF_FIXTURE_DIR) + "/images/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A decoder's block, freed through the memory manager.
struct PixelsFree {
    void operator()(uint8_t* p) const { MemoryManager::Free(p); }
};
using Pixels = std::unique_ptr<uint8_t, PixelsFree>;

// Packed RGBA bytes of one pixel.
inline std::vector<uint8_t> PixelAt(const uint8_t* pixels, int32_t width, int32_t x, int32_t y) {
    const uint8_t* p = pixels + (int64_t(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}
