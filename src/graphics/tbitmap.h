// The platform bitmap and the one-image frame set made from decoded pixels.
//
// A TBitmap's image is one block: a 52-byte header (a bitmap file header
// without its signature, then a 40-byte information header; little-endian)
// followed by the pixel rows, first row first, each exactly `pitch` bytes.
// Blocks made by ScanLine are cleared and carry only the pixel offset; blocks
// made by TBitmapFrames carry the whole header. Every change of width,
// height, format or image adds 1 to the modification counter (-1 when made).
#pragma once

#include <cstdint>

constexpr int32_t kBitmapBlockHeader = 52;

// Pixel formats: 1 (1 bit), 2 (4 bits), 3 (8), 4 (15), 5 (16), 6 (24),
// 7 and any other value (32 bits a pixel).
constexpr int32_t kBitmapFormat24 = 6;
constexpr int32_t kBitmapFormat32 = 7;

// Bytes in one row of a format: (w + 7) / 8 for 1 bit and (w + 1) / 2 for 4
// bits, so that a partial last byte still fits.
int32_t Bitmap_RowPitch(int32_t format, int32_t width);

class TBitmap {
public:
    // TBitmap::Create: empty, format 7, 0 x 0, no block.
    TBitmap() = default;
    static TBitmap* Create() { return new TBitmap; }
    virtual ~TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    virtual void SetWidth(int32_t width);
    virtual int32_t GetWidth() { return m_width; }
    virtual void SetHeight(int32_t height);
    virtual int32_t GetHeight() { return m_height; }
    virtual void SetPixelFormat(int32_t format);
    virtual int32_t GetPixelFormat() { return m_format; }
    // Allocates the cleared block on first use; gives the row's address and
    // the pitch through whichever out argument is not null.
    virtual void ScanLine(int32_t row, uint8_t** line, int32_t* pitch);
    virtual void Unlock() {}
    // Frees this image, then takes the other's size and a copy of its block
    // (size and format then come from the block's header).
    virtual void Assign(TBitmap* other);
    virtual void FreeImage();
    virtual void* GetHandle() { return m_handle; }
    // Adopts a block made by the memory manager (a 32-bit image with a full
    // header), releasing any block held before.
    virtual void AttachBlock(uint8_t* block, int32_t length);

    const uint8_t* Block() const { return m_block; }
    int32_t BlockLength() const { return m_blockLength; }
    int32_t Pitch() const { return m_pitch; }
    int32_t Counter() const { return m_counter; }

private:
    void TakeBlockHeader();

    uint8_t* m_block = nullptr;
    void* m_handle = nullptr;  // nothing on this platform sets it
    uint8_t* m_pixels = nullptr;
    int32_t m_blockLength = 0;
    int32_t m_format = kBitmapFormat32;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_pitch = 0;
    int32_t m_counter = -1;
};

// Raw decoded pixels as a frame set of one 32-bit image.
class TBitmapFrames {
public:
    TBitmapFrames(const uint8_t* pixels, int32_t width, int32_t height);
    virtual ~TBitmapFrames();
    TBitmapFrames(const TBitmapFrames&) = delete;
    TBitmapFrames& operator=(const TBitmapFrames&) = delete;

    // False: the image is one strip, not separate frames.
    virtual bool HasFrames() { return false; }
    virtual int32_t GetCount() { return m_count; }
    // A new bitmap owning a copy of the image, or null for i outside the set.
    virtual TBitmap* GetFrame(int32_t i);

private:
    uint8_t* m_block = nullptr;
    int32_t m_blockLength = 0;
    int32_t m_count = 1;
};
