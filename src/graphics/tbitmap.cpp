// The platform bitmap and the one-image frame set.
#include "graphics/tbitmap.h"

#include <cstring>

#include "core/memory_manager.h"

namespace {

// Header fields (offsets into the block).
constexpr int kPixelOffsetAt = 8;
// The 40-byte information header starts here, so it ends at 12 + 40 = 52, which is
// kBitmapBlockHeader and where the pixels begin.
constexpr int kHeaderSizeAt = 12;
constexpr int kWidthAt = 16;
constexpr int kHeightAt = 20;
constexpr int kPlanesAt = 24;
constexpr int kBitsAt = 26;
constexpr int32_t kInfoHeaderSize = 40;

// Built from single bytes, so neither the host's byte order nor the alignment of `p` matters. Each
// byte is widened to unsigned before its shift, which keeps the top byte out of a sign bit.
int32_t GetLe32(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return int32_t(v);
}
void PutLe32(uint8_t* p, int32_t value) {
    uint32_t v = uint32_t(value);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void PutLe16(uint8_t* p, int32_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

// A depth that is not listed, 0 as well as 32, gives the 32-bit format.
int32_t FormatForBits(int32_t bits) {
    switch (bits) {
        case 1: return 1;
        case 4: return 2;
        case 8: return 3;
        case 15: return 4;
        case 16: return 5;
        case 24: return 6;
        default: return kBitmapFormat32;
    }
}

// Widened to 64 bits before multiplying. An empty or negative size gives 0, so a block for it is
// the header alone.
int64_t ImageBytes(int32_t pitch, int32_t height) {
    return pitch > 0 && height > 0 ? int64_t(pitch) * height : 0;
}

}  // namespace

// Rows are not padded to four bytes as in a bitmap file: 3 pixels at 24 bits take 9 bytes, and 9
// pixels at 1 bit take (9 + 7) / 8 = 2.
int32_t Bitmap_RowPitch(int32_t format, int32_t width) {
    switch (format) {
        case 1: return (width + 7) / 8;
        case 2: return (width + 1) / 2;
        case 3: return width;
        case 4:
        case 5: return 2 * width;
        case 6: return 3 * width;
        default: return 4 * width;
    }
}

TBitmap::~TBitmap() {
    MEM_FREE(m_block);
    ++m_counter;
}

// Changes only the recorded size and pitch. A block already held keeps its length, so width,
// height and format belong before the first ScanLine or after a FreeImage.
void TBitmap::SetWidth(int32_t width) {
    m_width = width;
    ++m_counter;
    m_pitch = Bitmap_RowPitch(m_format, m_width);
}

void TBitmap::SetHeight(int32_t height) {
    m_height = height;
    ++m_counter;
    m_pitch = Bitmap_RowPitch(m_format, m_width);
}

void TBitmap::SetPixelFormat(int32_t format) {
    m_format = format;
    ++m_counter;
    m_pitch = Bitmap_RowPitch(m_format, m_width);
}

void TBitmap::ScanLine(int32_t row, uint8_t** line, int32_t* pitch) {
    if (!m_block) {
        // The block's length is fixed here from the current pitch and height: 10 x 4 at 32 bits
        // gives 52 + 40 * 4 = 212 bytes.
        m_blockLength = int32_t(kBitmapBlockHeader + ImageBytes(m_pitch, m_height));
        m_block = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(m_blockLength)));
        PutLe32(m_block + kPixelOffsetAt, kBitmapBlockHeader);
        m_pixels = m_block + kBitmapBlockHeader;
    }
    // `row` is not checked; the caller keeps it within 0 to height - 1.
    if (line) *line = m_pixels + int64_t(m_pitch) * row;
    if (pitch) *pitch = m_pitch;
}

// Needs a block with its size fields filled in. Format and pitch are left to the caller, which
// must set them afterwards because the width may have changed.
void TBitmap::TakeBlockHeader() {
    m_pixels = m_block + GetLe32(m_block + kPixelOffsetAt);
    m_width = GetLe32(m_block + kWidthAt);
    m_height = GetLe32(m_block + kHeightAt);
}

// `other` must be a different bitmap, since this one's image is freed before anything is copied.
// The counter rises by 2 in all, once in FreeImage and once at the end.
void TBitmap::Assign(TBitmap* other) {
    FreeImage();
    m_width = other->GetWidth();
    m_height = other->GetHeight();
    if (other->m_block) {
        m_blockLength = other->m_blockLength;
        m_block = static_cast<uint8_t*>(MEM_ALLOC_RAW(uint64_t(m_blockLength)));
        memcpy(m_block, other->m_block, size_t(m_blockLength));
        TakeBlockHeader();
        m_format = FormatForBits(m_block[kBitsAt] | m_block[kBitsAt + 1] << 8);
        m_pitch = Bitmap_RowPitch(m_format, m_width);
    }
    ++m_counter;
}

// Size, format and pitch stay, so the next ScanLine allocates a block for the same image
// dimensions.
void TBitmap::FreeImage() {
    MEM_FREE(m_block);
    m_block = nullptr;
    m_pixels = nullptr;
    m_blockLength = 0;
    ++m_counter;
}

void TBitmap::AttachBlock(uint8_t* block, int32_t length) {
    // Attaching the block already held must not free it, as it is read again just below.
    if (block != m_block) MEM_FREE(m_block);
    m_block = block;
    m_blockLength = length;
    TakeBlockHeader();
    m_format = kBitmapFormat32;
    m_pitch = 4 * m_width;
}

// ---- TBitmapFrames ----

TBitmapFrames::TBitmapFrames(const uint8_t* pixels, int32_t width, int32_t height) {
    const int64_t bytes = ImageBytes(4 * width, height);
    m_blockLength = int32_t(kBitmapBlockHeader + bytes);
    m_block = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(m_blockLength)));
    PutLe32(m_block + kPixelOffsetAt, kBitmapBlockHeader);
    PutLe32(m_block + kHeaderSizeAt, kInfoHeaderSize);
    // Without pixel bytes the header says 0 x 0, so a reader never expects rows that the block
    // does not hold.
    PutLe32(m_block + kWidthAt, bytes ? width : 0);
    PutLe32(m_block + kHeightAt, bytes ? height : 0);
    PutLe16(m_block + kPlanesAt, 1);
    PutLe16(m_block + kBitsAt, 32);
    if (pixels && bytes) memcpy(m_block + kBitmapBlockHeader, pixels, size_t(bytes));
}

TBitmapFrames::~TBitmapFrames() { MEM_FREE(m_block); }

// With a count of 1 only index 0 gives a frame. Each call copies the whole block, and AttachBlock
// hands that copy to the new bitmap, which frees it; the caller deletes the bitmap.
TBitmap* TBitmapFrames::GetFrame(int32_t i) {
    if (i < 0 || i >= m_count) return nullptr;
    auto* copy = static_cast<uint8_t*>(MEM_ALLOC_RAW(uint64_t(m_blockLength)));
    memcpy(copy, m_block, size_t(m_blockLength));
    auto* frame = new TBitmap;
    frame->AttachBlock(copy, m_blockLength);
    return frame;
}
