// The engine's in-memory 32-bit image: sprites made from image data keep one
// per frame, collision masks are built from it and it supplies the pixels of
// texture uploads.
//
// Pixels are packed colours 0xAABBGGRR (in memory R, G, B, A), width x
// height words, rows top first, owned through the memory manager.
// Invariant: a valid bitmap holds width x height x 4 bytes; an invalid one
// has no pixels and length 0. No operation reports an error: impossible
// requests make invalid bitmaps or change nothing, and callers test IsValid.
#pragma once

#include <cstdint>

class TBitmap;

struct BitmapPixelArray {
    int32_t length = 0;  // bytes
    uint32_t* pixels = nullptr;
};

struct BitmapRect {
    float left, top, right, bottom;
};

class CBitmap32 {
public:
    // A blank image of one colour (alpha forced to 255), at least 1 x 1.
    CBitmap32(int32_t width, int32_t height, uint32_t colour);
    // A copy (CBitmap32_Copy); an invalid source gives an invalid copy of
    // its size fields.
    explicit CBitmap32(const CBitmap32* other);
    // The rectangle whose top-left pixel is (x, y) (CBitmap32_SubRect);
    // invalid unless it lies inside a valid source.
    CBitmap32(const CBitmap32* other, int32_t x, int32_t y, int32_t width, int32_t height);
    // From a platform bitmap (CBitmap32_FromBitmap): keepAlpha copies a
    // 32-bit bitmap as it is, otherwise 24- and 32-bit bitmaps are converted
    // with alpha 255; either way the back colour is then removed when asked,
    // with edge smoothing when asked too. Other formats give invalid bitmaps.
    CBitmap32(TBitmap* bitmap, bool removeBack, bool smoothEdges, bool keepAlpha);
    virtual ~CBitmap32();
    CBitmap32(const CBitmap32&) = delete;
    CBitmap32& operator=(const CBitmap32&) = delete;

    // alpha = min(alpha, mean of the other's R, G, B) over the overlap.
    void SetAlphaFromBitmap(const CBitmap32* other);
    // Nearest-neighbour resampling to a new positive size.
    void Resize(int32_t width, int32_t height);
    // Smallest and largest column and row of the pixels with alpha above 0;
    // (width - 1, height - 1, 0, 0) when there are none, all 0 when invalid
    // or empty.
    BitmapRect GetOpaqueBounds() const;
    // A new 32-bit platform bitmap of the same pixels; null when invalid.
    TBitmap* CreateTBitmap() const;

    bool IsValid() const { return m_valid; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    BitmapPixelArray* GetPixelArray() { return &m_pixels; }
    const BitmapPixelArray* GetPixelArray() const { return &m_pixels; }

private:
    void Allocate(int32_t width, int32_t height);
    void MakeInvalid();
    void FromBitmapDirect(TBitmap* bitmap, bool removeBack, bool smoothEdges);
    void FromBitmapConverted(TBitmap* bitmap, bool removeBack, bool smoothEdges);

    bool m_valid = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    BitmapPixelArray m_pixels;
};

// Back-colour removal on packed pixels: every pixel of the bottom-left
// pixel's colour turns transparent, then each transparent pixel takes the
// colour of its first opaque neighbour (left, right, above, below).
void Bitmap_RemoveBackColour(uint32_t* pixels, int32_t width, int32_t height);
// Edge smoothing: in reading order, each pixel that is transparent at that
// moment lowers by 32 the alpha of every 3 x 3 neighbour with alpha >= 32.
void Bitmap_SmoothEdges(uint32_t* pixels, int32_t width, int32_t height);
