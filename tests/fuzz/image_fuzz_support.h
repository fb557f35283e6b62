// Shared by the image-decoder fuzz targets: the input in a block of exactly
// its size (so that AddressSanitizer sees any read past its end), a check of
// the block a decoder returns, and a size limit that keeps each run quick.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"

// Headers above this many pixels are skipped: the size cap itself is tested
// elsewhere, and huge clear images only slow the fuzzer down.
constexpr int64_t kFuzzMaxPixels = 1 << 20;

inline std::vector<uint8_t> ExactCopy(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    copy.shrink_to_fit();
    return copy;
}

inline bool FuzzSizeOk(bool known, int32_t width, int32_t height) {
    return known && width > 0 && height > 0 && int64_t(width) * height <= kFuzzMaxPixels;
}

// A result must be a whole width x height block, or null with -1 x -1.
inline void CheckResult(uint8_t* pixels, int32_t width, int32_t height) {
    if (!pixels) {
        if (width != -1 || height != -1) abort();
        return;
    }
    if (width <= 0 || height <= 0) abort();
    volatile uint8_t last = pixels[int64_t(width) * height * 4 - 1];
    (void)last;
}

inline void QuietConsoles() {
    g_DebugConsole = g_NullConsole;
    g_ReleaseConsole = g_NullConsole;
}
