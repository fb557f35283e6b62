// CBitmap32, TBitmap and TBitmapFrames: sizes, conversions, back-colour
// removal with bleeding and smoothing, bounds, resizing and the block layout.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "graphics/bitmap32.h"
#include "graphics/tbitmap.h"

namespace {

using Words = std::vector<uint32_t>;

// Red sits in the lowest byte and alpha in the highest, so Rgba(1, 2, 3, 4) is 0x04030201 and a
// shift right by 24 gives the alpha. Channels are not masked: a value above 255 would spill into
// the next one.
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// The array's length counts bytes, hence the division by 4. The words are copied out, so a
// temporary CBitmap32 may be passed; an invalid bitmap, with null pixels and length 0, gives an
// empty list.
Words PixelsOf(const CBitmap32& bitmap) {
    const BitmapPixelArray* array = bitmap.GetPixelArray();
    return Words(array->pixels, array->pixels + array->length / 4);
}

// A 32-bit platform bitmap holding the words.
std::unique_ptr<TBitmap> Platform32(int32_t width, int32_t height, const Words& words) {
    // No pixel format is set here, so the rows copied below rely on Create giving a bitmap of four
    // bytes per pixel.
    auto bitmap = std::unique_ptr<TBitmap>(TBitmap::Create());
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    // The words must hold at least width * height entries, top row first; each row's address comes
    // from ScanLine.
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* line = nullptr;
        bitmap->ScanLine(y, &line, nullptr);
        memcpy(line, words.data() + y * width, size_t(width) * 4);
    }
    return bitmap;
}

TEST(Bitmap32, BlankCopyAndSubRect) {
    // Sizes below 1 are raised to 1, and the fill colour's alpha of 0 comes out as 255.
    CBitmap32 blank(0, -5, Rgba(1, 2, 3, 0));
    EXPECT_TRUE(blank.IsValid());
    EXPECT_EQ(blank.GetWidth(), 1);
    EXPECT_EQ(blank.GetHeight(), 1);
    EXPECT_EQ(PixelsOf(blank), Words{Rgba(1, 2, 3, 255)});

    Words grid;
    for (uint32_t i = 0; i < 12; ++i) grid.push_back(Rgba(i, 0, 0, 255));
    auto platform = Platform32(4, 3, grid);
    // The three flags are back-colour removal, edge smoothing and direct copy. Direct keeps the
    // source words as they are, which the comparison with grid needs.
    CBitmap32 source(platform.get(), false, false, true);
    CBitmap32 copy(&source);
    EXPECT_EQ(PixelsOf(copy), grid);

    // Starts at word 1 * 4 + 1 = 5 and ends exactly on the right and bottom edges (1 + 3 = 4, 1 +
    // 2 = 3), which is still inside.
    CBitmap32 part(&source, 1, 1, 3, 2);
    ASSERT_TRUE(part.IsValid());
    EXPECT_EQ(PixelsOf(part), (Words{grid[5], grid[6], grid[7], grid[9], grid[10], grid[11]}));
    // A rectangle that leaves the 4 x 3 source is refused, not clipped: negative x, negative y, 2
    // + 3 = 5 columns, 2 + 2 = 4 rows, and last an empty width.
    const struct {
        int32_t x, y, w, h;
    } outside[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {2, 0, 3, 1}, {0, 2, 1, 2}, {0, 0, 0, 1}};
    for (const auto& r : outside) {
        CBitmap32 bad(&source, r.x, r.y, r.w, r.h);
        EXPECT_FALSE(bad.IsValid()) << r.x << "," << r.y << " " << r.w << "x" << r.h;
        EXPECT_EQ(bad.GetPixelArray()->pixels, nullptr);
        EXPECT_EQ(bad.GetPixelArray()->length, 0);
    }
    CBitmap32 invalid(&source, -1, 0, 1, 1);
    CBitmap32 copyOfInvalid(&invalid);
    EXPECT_FALSE(copyOfInvalid.IsValid());
    EXPECT_EQ(copyOfInvalid.GetPixelArray()->length, 0);
}

TEST(Bitmap32, FromPlatformBitmaps) {
    // 24-bit: three bytes per pixel in order r, g, b; alpha 255.
    TBitmap rgb;
    rgb.SetPixelFormat(kBitmapFormat24);
    rgb.SetWidth(2);
    rgb.SetHeight(1);
    uint8_t* line = nullptr;
    rgb.ScanLine(0, &line, nullptr);
    const uint8_t bytes[] = {10, 20, 30, 40, 50, 60};
    memcpy(line, bytes, 6);
    CBitmap32 converted(&rgb, false, false, false);
    EXPECT_EQ(PixelsOf(converted), (Words{Rgba(10, 20, 30, 255), Rgba(40, 50, 60, 255)}));
    // 24-bit is not a direct copy.
    EXPECT_FALSE(CBitmap32(&rgb, false, false, true).IsValid());

    // 32-bit: converted forces alpha to 255, direct keeps it.
    auto rgba = Platform32(2, 1, {Rgba(1, 2, 3, 4), Rgba(5, 6, 7, 0)});
    EXPECT_EQ(PixelsOf(CBitmap32(rgba.get(), false, false, false)), (Words{Rgba(1, 2, 3, 255), Rgba(5, 6, 7, 255)}));
    EXPECT_EQ(PixelsOf(CBitmap32(rgba.get(), false, false, true)), (Words{Rgba(1, 2, 3, 4), Rgba(5, 6, 7, 0)}));

    TBitmap grey;
    grey.SetPixelFormat(3);
    grey.SetWidth(4);
    grey.SetHeight(4);
    // A format with no conversion, like a null source, yields an invalid bitmap that can still be
    // queried.
    EXPECT_FALSE(CBitmap32(&grey, false, false, false).IsValid());
    EXPECT_FALSE(CBitmap32(nullptr, true, true, false).IsValid());

    // And back: CreateTBitmap gives a 32-bit bitmap of the same pixels.
    CBitmap32 kept(rgba.get(), false, false, true);
    // The caller owns the bitmap that CreateTBitmap returns; an invalid CBitmap32 returns null
    // instead, as the last check shows.
    std::unique_ptr<TBitmap> again(kept.CreateTBitmap());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetPixelFormat(), kBitmapFormat32);
    EXPECT_EQ(PixelsOf(CBitmap32(again.get(), false, false, true)), PixelsOf(kept));
    EXPECT_EQ(CBitmap32(&grey, false, false, false).CreateTBitmap(), nullptr);
}

TEST(Bitmap32, BackColourRemovalBleedsFromTheFirstOpaqueNeighbour) {
    const uint32_t key = Rgba(0, 255, 0, 255);
    const uint32_t a = Rgba(10, 0, 0, 255), b = Rgba(20, 0, 0, 255), c = Rgba(30, 0, 0, 255);
    // a K b / K c K, K the bottom-left colour.
    auto platform = Platform32(3, 2, {a, key, b, key, c, key});
    CBitmap32 removed(platform.get(), true, false, false);
    // Removed pixels take a neighbour's colour with alpha 0, and the sides are tried before the
    // vertical neighbours: the fourth pixel has a above it and the sixth has b, yet both take 30
    // from c beside them.
    EXPECT_EQ(PixelsOf(removed), (Words{a, Rgba(10, 0, 0, 0), b,       // left first
                                        Rgba(30, 0, 0, 0), c,          // no left: right
                                        Rgba(30, 0, 0, 0)}));          // left

    // One colour everywhere: all transparent; smoothing then finds no alpha to lower.
    auto flat = Platform32(3, 3, Words(9, key));
    // With no opaque neighbour to bleed from, a removed pixel keeps the key's own colour and loses
    // only its alpha.
    const Words transparent(9, Rgba(0, 255, 0, 0));
    EXPECT_EQ(PixelsOf(CBitmap32(flat.get(), true, false, false)), transparent);
    EXPECT_EQ(PixelsOf(CBitmap32(flat.get(), true, true, false)), transparent);
}

TEST(Bitmap32, SmoothingLowersAlphaAroundTransparentPixels) {
    Words pixels(9, Rgba(1, 1, 1, 255));
    pixels[4] = Rgba(1, 1, 1, 0);
    Bitmap_SmoothEdges(pixels.data(), 3, 3);
    // Each outer pixel, corners included, touches the one transparent pixel and loses 32: 255 - 32
    // = 223. The centre stays at 0.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(pixels[i] >> 24, i == 4 ? 0u : 223u) << i;

    // Worked in place: a pixel lowered to exactly 0 acts as transparent for
    // the pixels visited after it.
    Words row = {Rgba(0, 0, 0, 0), Rgba(0, 0, 0, 32), Rgba(0, 0, 0, 100)};
    // Visited left to right: 32 - 32 = 0, then 100 - 32 = 68 because its left neighbour has just
    // become 0. Working from an untouched copy would leave the last pixel at 100.
    Bitmap_SmoothEdges(row.data(), 3, 1);
    EXPECT_EQ(row[1] >> 24, 0u);
    EXPECT_EQ(row[2] >> 24, 68u);
}

TEST(Bitmap32, AlphaFromBitmapBoundsAndResize) {
    auto base = Platform32(2, 2, {Rgba(9, 9, 9, 255), Rgba(9, 9, 9, 10), Rgba(9, 9, 9, 255), Rgba(9, 9, 9, 255)});
    CBitmap32 target(base.get(), false, false, true);
    // The mask's own alpha plays no part: its second pixel has alpha 0, but its colour mean of 255
    // is what the target receives.
    auto maskPlatform = Platform32(1, 2, {Rgba(30, 60, 91, 255), Rgba(255, 255, 255, 0)});
    CBitmap32 mask(maskPlatform.get(), false, false, true);
    target.SetAlphaFromBitmap(&mask);
    // Only the 1 x 2 overlap changes: (30 + 60 + 91) / 3 = 60.
    EXPECT_EQ(PixelsOf(target),
              (Words{Rgba(9, 9, 9, 60), Rgba(9, 9, 9, 10), Rgba(9, 9, 9, 255), Rgba(9, 9, 9, 255)}));

    auto clear = Platform32(10, 8, Words(80, 0));
    CBitmap32 empty(clear.get(), false, false, true);
    BitmapRect r = empty.GetOpaqueBounds();
    // With nothing opaque the rectangle comes back inverted, left and top at the last column and
    // row (10 - 1, 8 - 1) and right and bottom at 0.
    EXPECT_EQ((std::vector<float>{r.left, r.top, r.right, r.bottom}), (std::vector<float>{9, 7, 0, 0}));
    Words dots(80, 0);
    // An alpha of 1 already counts as opaque. The dots are at (3, 2) and (7, 6), and the expected
    // right and bottom are those of the last dot itself, not one past it.
    dots[2 * 10 + 3] = dots[6 * 10 + 7] = Rgba(0, 0, 0, 1);
    auto dotted = Platform32(10, 8, dots);
    r = CBitmap32(dotted.get(), false, false, true).GetOpaqueBounds();
    EXPECT_EQ((std::vector<float>{r.left, r.top, r.right, r.bottom}), (std::vector<float>{3, 2, 7, 6}));
    // An invalid bitmap gives all zeros, unlike the inverted rectangle of a valid but fully
    // transparent one.
    r = CBitmap32(nullptr, false, false, true).GetOpaqueBounds();
    EXPECT_EQ((std::vector<float>{r.left, r.top, r.right, r.bottom}), (std::vector<float>{0, 0, 0, 0}));

    Words sixteen;
    for (uint32_t i = 0; i < 16; ++i) sixteen.push_back(Rgba(i, 0, 0, 255));
    auto four = Platform32(4, 4, sixteen);
    CBitmap32 resized(four.get(), false, false, true);
    resized.Resize(2, 2);
    // Nearest pixel, rounded down: columns and rows 0 and 1 read from 0 and 2, so words 0, 2, 8
    // and 10.
    EXPECT_EQ(PixelsOf(resized), (Words{sixteen[0], sixteen[2], sixteen[8], sixteen[10]}));
    EXPECT_EQ(resized.GetPixelArray()->length, 16);
    resized.Resize(3, 1);
    // Resizing works on the current 2 x 2 pixels, not the first 4 x 4: columns 0, 1, 2 times 2 / 3
    // round down to 0, 0, 1. The original would have given words 0, 1, 2.
    EXPECT_EQ(PixelsOf(resized), (Words{sixteen[0], sixteen[0], sixteen[2]}));
    resized.Resize(0, 4);  // impossible: unchanged
    EXPECT_EQ(resized.GetWidth(), 3);
}

TEST(TBitmapBlock, PitchAndScanLines) {
    // Rows are rounded up to whole bytes only, with no padding to four: 9 pixels of format 1 take
    // 2 bytes, 5 pixels of format 6 take 15. An unknown format counts as four bytes per pixel.
    const struct {
        int32_t format, width, pitch;
    } pitches[] = {{1, 9, 2}, {1, 8, 1}, {2, 3, 2}, {2, 4, 2}, {3, 5, 5}, {4, 5, 10},
                   {5, 5, 10}, {6, 5, 15}, {7, 5, 20}, {99, 5, 20}};
    for (const auto& p : pitches) EXPECT_EQ(Bitmap_RowPitch(p.format, p.width), p.pitch) << p.format;

    TBitmap bitmap;
    EXPECT_EQ(bitmap.Counter(), -1);
    bitmap.SetPixelFormat(kBitmapFormat24);
    bitmap.SetWidth(3);
    bitmap.SetHeight(2);
    // Each of the three setters adds one to the initial -1.
    EXPECT_EQ(bitmap.Counter(), 2);
    uint8_t *row0 = nullptr, *row1 = nullptr;
    int32_t pitch = 0;
    bitmap.ScanLine(0, &row0, &pitch);
    bitmap.ScanLine(1, &row1, nullptr);
    // Either output of ScanLine may be null, even both.
    bitmap.ScanLine(0, nullptr, nullptr);
    // A 52-byte header, then two unpadded rows of 3 * 3 bytes: 52 + 18 = 70. Row 0 comes first, so
    // row 1 lies 9 bytes after it.
    EXPECT_EQ(bitmap.BlockLength(), 70);
    EXPECT_EQ(pitch, 9);
    EXPECT_EQ(row1 - row0, 9);
    EXPECT_EQ(row0 - bitmap.Block(), 52);
    // The block records where its pixels begin: 12 bytes, then the 40-byte information header.
    EXPECT_EQ(bitmap.Block()[8], 52);
    EXPECT_EQ(bitmap.GetHandle(), nullptr);
    bitmap.FreeImage();
    EXPECT_EQ(bitmap.Block(), nullptr);
    // FreeImage counts as one more change, 2 to 3; the ScanLine calls before it left the counter
    // alone.
    EXPECT_EQ(bitmap.Counter(), 3);
}

TEST(TBitmapBlock, FramesAndAssign) {
    const Words pixels = {Rgba(1, 2, 3, 4), Rgba(5, 6, 7, 8), Rgba(9, 10, 11, 12), Rgba(13, 14, 15, 16),
                          Rgba(17, 18, 19, 20), Rgba(21, 22, 23, 24)};
    TBitmapFrames frames(reinterpret_cast<const uint8_t*>(pixels.data()), 3, 2);
    EXPECT_FALSE(frames.HasFrames());
    EXPECT_EQ(frames.GetCount(), 1);
    EXPECT_EQ(frames.GetFrame(1), nullptr);
    EXPECT_EQ(frames.GetFrame(-1), nullptr);

    // Each frame handed out belongs to the caller.
    std::unique_ptr<TBitmap> frame(frames.GetFrame(0));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetWidth(), 3);
    EXPECT_EQ(frame->GetHeight(), 2);
    EXPECT_EQ(frame->GetPixelFormat(), kBitmapFormat32);
    EXPECT_EQ(frame->Pitch(), 12);
    EXPECT_EQ(frame->BlockLength(), 3 * 2 * 4 + 52);
    // Unlike a bitmap sized through the setters, a new frame still has the initial counter.
    EXPECT_EQ(frame->Counter(), -1);
    const uint8_t* block = frame->Block();
    // The information header starts at byte 12, so its planes and bit count fields, 12 and 14
    // bytes in, are at 24 and 26.
    EXPECT_EQ(block[12], 40);  // information header size
    EXPECT_EQ(block[24], 1);   // planes
    EXPECT_EQ(block[26], 32);  // bits per pixel
    EXPECT_EQ(PixelsOf(CBitmap32(frame.get(), false, false, true)), pixels);

    // Assign copies the block and takes size and format from its header.
    TBitmap copy;
    // Set to another format first, so the check below proves that Assign replaced it.
    copy.SetPixelFormat(3);
    copy.Assign(frame.get());
    EXPECT_EQ(copy.GetPixelFormat(), kBitmapFormat32);
    EXPECT_EQ(copy.GetWidth(), 3);
    EXPECT_EQ(copy.Pitch(), 12);
    EXPECT_NE(copy.Block(), frame->Block());
    EXPECT_EQ(PixelsOf(CBitmap32(&copy, false, false, true)), pixels);
    // Assigning a bitmap without a block leaves none, with the other's size.
    TBitmap blank;
    blank.SetWidth(5);
    // The block that copy held from the frame must go too, or its old pixels would sit beside the
    // new width.
    copy.Assign(&blank);
    EXPECT_EQ(copy.Block(), nullptr);
    EXPECT_EQ(copy.GetWidth(), 5);
}

}  // namespace
