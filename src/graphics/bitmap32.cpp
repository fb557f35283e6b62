// The engine's in-memory 32-bit image.
#include "graphics/bitmap32.h"

#include <algorithm>
#include <cstring>

#include "core/memory_manager.h"
#include "graphics/tbitmap.h"

namespace {

constexpr uint32_t kRgbMask = 0x00FFFFFF;
constexpr uint32_t kAlphaMask = 0xFF000000;

uint32_t Alpha(uint32_t pixel) { return pixel >> 24; }

}  // namespace

void Bitmap_RemoveBackColour(uint32_t* pixels, int32_t width, int32_t height) {
    if (!pixels || width <= 0 || height <= 0) return;
    // Rows run top first, so the key is the first pixel of the last row: index 8 in a 4 x 3 image.
    // Its alpha is dropped, so matching goes by colour alone.
    const uint32_t key = pixels[int64_t(height - 1) * width] & kRgbMask;
    const int64_t count = int64_t(width) * height;
    for (int64_t i = 0; i < count; ++i) {
        if ((pixels[i] & kRgbMask) == key) pixels[i] = key;
    }
    // Bled pixels keep alpha 0, so they never feed the pixels after them.
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* row = pixels + int64_t(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            // Pixels that arrived with alpha 0 are recoloured too, not only those the key has just
            // cleared.
            if (Alpha(row[x]) != 0) continue;
            const uint32_t* from = nullptr;
            if (x > 0 && Alpha(row[x - 1]) != 0) {
                from = &row[x - 1];
            } else if (x < width - 1 && Alpha(row[x + 1]) != 0) {
                from = &row[x + 1];
            } else if (y > 0 && Alpha(row[x - width]) != 0) {
                from = &row[x - width];
            } else if (y < height - 1 && Alpha(row[x + width]) != 0) {
                from = &row[x + width];
            }
            // Only the colour is taken and alpha stays 0, so filtered sampling at an edge blends
            // towards the neighbour's colour instead of the key.
            if (from) row[x] = *from & kRgbMask;
        }
    }
}

void Bitmap_SmoothEdges(uint32_t* pixels, int32_t width, int32_t height) {
    if (!pixels || width <= 0 || height <= 0) return;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // This reads alpha that earlier steps may have lowered: a pixel brought from 32 to 0
            // counts as transparent once the scan reaches it, and then lowers its own neighbours.
            if (Alpha(pixels[int64_t(y) * width + x]) != 0) continue;
            for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, height - 1); ++ny) {
                for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx) {
                    uint32_t& p = pixels[int64_t(ny) * width + nx];
                    // The subtraction touches the top byte only, and the test keeps it from
                    // borrowing below zero. A pixel lowered three times goes from 255 to 159.
                    if (Alpha(p) >= 32) p -= uint32_t(32) << 24;
                }
            }
        }
    }
}

// ---- CBitmap32 ----

void CBitmap32::Allocate(int32_t width, int32_t height) {
    // Any earlier buffer is not freed here, so this is for an object that owns no pixels yet. The
    // caller fills the new buffer.
    m_valid = true;
    m_width = width;
    m_height = height;
    const int64_t bytes = int64_t(width) * height * 4;
    m_pixels.length = int32_t(bytes);
    // A width or height of 0 gives a bitmap that is valid but has null pixels and length 0.
    m_pixels.pixels = bytes ? static_cast<uint32_t*>(MEM_ALLOC_RAW(uint64_t(bytes))) : nullptr;
}

void CBitmap32::MakeInvalid() {
    MEM_FREE(m_pixels.pixels);
    m_pixels = BitmapPixelArray();
    m_valid = false;
}

CBitmap32::CBitmap32(int32_t width, int32_t height, uint32_t colour) {
    // Sizes below 1 are raised, so a request for 0 x -5 gives a single pixel.
    Allocate(std::max(width, 1), std::max(height, 1));
    std::fill_n(m_pixels.pixels, int64_t(m_width) * m_height, colour | kAlphaMask);
}

CBitmap32::CBitmap32(const CBitmap32* other) {
    // The source must not be null here, unlike in the rectangle constructor below.
    m_width = other->m_width;
    m_height = other->m_height;
    if (!other->m_valid) return;
    Allocate(other->m_width, other->m_height);
    if (m_pixels.length) memcpy(m_pixels.pixels, other->m_pixels.pixels, size_t(m_pixels.length));
}

CBitmap32::CBitmap32(const CBitmap32* other, int32_t x, int32_t y, int32_t width, int32_t height) {
    // The sums are taken in 64 bits, so a large x plus width cannot wrap round and pass. A refused
    // request keeps the member defaults: invalid, 0 x 0, no pixels.
    if (!other || !other->m_valid || x < 0 || y < 0 || width <= 0 || height <= 0 ||
        int64_t(x) + width > other->m_width || int64_t(y) + height > other->m_height)
        return;
    Allocate(width, height);
    for (int32_t row = 0; row < height; ++row) {
        // The source is stepped by its own width and the copy by the new one: with x 2 and y 1 in
        // a source 10 wide, row 0 starts at source index 12.
        memcpy(m_pixels.pixels + int64_t(row) * width, other->m_pixels.pixels + int64_t(y + row) * other->m_width + x,
               size_t(width) * 4);
    }
}

CBitmap32::CBitmap32(TBitmap* bitmap, bool removeBack, bool smoothEdges, bool keepAlpha) {
    if (keepAlpha) {
        FromBitmapDirect(bitmap, removeBack, smoothEdges);
    } else {
        FromBitmapConverted(bitmap, removeBack, smoothEdges);
    }
    // Both passes work in place on the pixels either helper filled; the helpers ignore these
    // flags. Smoothing spreads from transparent pixels, and a converted bitmap has none until the
    // removal, so it runs second and only together with it.
    if (m_valid && removeBack) {
        Bitmap_RemoveBackColour(m_pixels.pixels, m_width, m_height);
        if (smoothEdges) Bitmap_SmoothEdges(m_pixels.pixels, m_width, m_height);
    }
}

CBitmap32::~CBitmap32() { MEM_FREE(m_pixels.pixels); }

void CBitmap32::FromBitmapDirect(TBitmap* bitmap, bool, bool) {
    // Leaving before Allocate is what makes the result invalid for a null bitmap or another
    // format.
    if (!bitmap || bitmap->GetPixelFormat() != kBitmapFormat32) return;
    const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
    if (w < 0 || h < 0) return;
    Allocate(w, h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* line = nullptr;
        bitmap->ScanLine(y, &line, nullptr);
        // The bytes are copied as they stand, source alpha included, with no reordering of
        // channels.
        memcpy(m_pixels.pixels + int64_t(y) * w, line, size_t(w) * 4);
    }
    bitmap->Unlock();
}

void CBitmap32::FromBitmapConverted(TBitmap* bitmap, bool, bool) {
    if (!bitmap) return;
    const int32_t format = bitmap->GetPixelFormat();
    const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
    if (format != kBitmapFormat24 && format != kBitmapFormat32) {
        // Formats this platform cannot convert: the copy is all that happens.
        TBitmap copy;
        copy.Assign(bitmap);
        return;
    }
    if (w < 0 || h < 0) return;
    // Source bytes per pixel. The fourth byte of a 32-bit pixel is stepped over, so its alpha is
    // lost.
    const int step = format == kBitmapFormat24 ? 3 : 4;
    Allocate(w, h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* line = nullptr;
        bitmap->ScanLine(y, &line, nullptr);
        uint32_t* out = m_pixels.pixels + int64_t(y) * w;
        for (int32_t x = 0; x < w; ++x, line += step) {
            // The first byte lands in the lowest bits: bytes 0x10, 0x20, 0x30 become 0xFF302010.
            out[x] = uint32_t(line[0]) | uint32_t(line[1]) << 8 | uint32_t(line[2]) << 16 | kAlphaMask;
        }
    }
    bitmap->Unlock();
}

void CBitmap32::SetAlphaFromBitmap(const CBitmap32* other) {
    if (!m_valid || !other || !other->m_valid) return;
    // Pixels outside the common top-left area keep their alpha.
    const int32_t w = std::min(m_width, other->m_width);
    const int32_t h = std::min(m_height, other->m_height);
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = m_pixels.pixels + int64_t(y) * m_width;
        const uint32_t* from = other->m_pixels.pixels + int64_t(y) * other->m_width;
        for (int32_t x = 0; x < w; ++x) {
            uint32_t o = from[x];
            // A mask pixel of 90, 120, 150 has the mean 120, which turns alpha 255 into 120 and
            // leaves alpha 60 alone. The mask's own alpha plays no part.
            uint32_t mean = ((o & 0xFF) + (o >> 8 & 0xFF) + (o >> 16 & 0xFF)) / 3;
            uint32_t alpha = std::min(Alpha(row[x]), mean);
            row[x] = (row[x] & kRgbMask) | alpha << 24;
        }
    }
}

void CBitmap32::Resize(int32_t width, int32_t height) {
    if (!m_valid || width <= 0 || height <= 0 || (width == m_width && height == m_height)) return;
    auto* resized = static_cast<uint32_t*>(MEM_ALLOC_RAW(uint64_t(width) * height * 4));
    for (int32_t i = 0; i < height; ++i) {
        // Rounding down keeps sy below m_height, since i stays below height. Going from 4 rows to
        // 2 picks rows 0 and 2; from 2 to 4 picks 0, 0, 1, 1.
        const int64_t sy = int64_t(m_height) * i / height;
        for (int32_t j = 0; j < width; ++j) {
            const int64_t sx = int64_t(m_width) * j / width;
            resized[int64_t(i) * width + j] = m_pixels.pixels[sy * m_width + sx];
        }
    }
    // The old pixels are freed only now, because the loop above reads them.
    MEM_FREE(m_pixels.pixels);
    m_pixels.pixels = resized;
    m_pixels.length = int32_t(int64_t(width) * height * 4);
    m_width = width;
    m_height = height;
}

BitmapRect CBitmap32::GetOpaqueBounds() const {
    if (!m_valid || m_width <= 0 || m_height <= 0) return {0, 0, 0, 0};
    // The edges start crossed over, so the first visible pixel pulls all four into place. Right
    // and bottom are inclusive: a lone pixel at (3, 5) gives (3, 5, 3, 5).
    int32_t left = m_width - 1, top = m_height - 1, right = 0, bottom = 0;
    for (int32_t y = 0; y < m_height; ++y) {
        const uint32_t* row = m_pixels.pixels + int64_t(y) * m_width;
        for (int32_t x = 0; x < m_width; ++x) {
            if (Alpha(row[x]) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return {float(left), float(top), float(right), float(bottom)};
}

TBitmap* CBitmap32::CreateTBitmap() const {
    if (!m_valid) return nullptr;
    auto* bitmap = TBitmap::Create();
    // Format and size are set before the first ScanLine, so that each line has room for m_width
    // pixels of 4 bytes.
    bitmap->SetPixelFormat(kBitmapFormat32);
    bitmap->SetWidth(m_width);
    bitmap->SetHeight(m_height);
    for (int32_t y = 0; y < m_height; ++y) {
        uint8_t* line = nullptr;
        bitmap->ScanLine(y, &line, nullptr);
        memcpy(line, m_pixels.pixels + int64_t(y) * m_width, size_t(m_width) * 4);
    }
    bitmap->Unlock();
    // The caller receives the bitmap; this object keeps no pointer to it.
    return bitmap;
}
