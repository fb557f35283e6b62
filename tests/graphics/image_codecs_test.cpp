// Decoder behaviour beyond the fixture corpus: QOI chunk rules and bounds,
// the held PNG image, size caps, JPEG components and errors, GIF placement,
// transparency and bleeding, and the texture-scale reduction.
#include <bzlib.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "graphics/image_codecs.h"
#include "image_test_support.h"
#include "support/capture_console.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Overwrites bytes that must already exist, low byte first; bits above the 16th are dropped.
void PutLe16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// ---- QOI ----

Bytes Qoi(int w, int h, const Bytes& chunks, const char* magic = "fioq") {
    // The header is 12 bytes: magic at 0, width at 4, height at 6, and four bytes at 8 that stay
    // zero unless Wrap or NotBzip2 stores a length there.
    Bytes b(12);
    memcpy(b.data(), magic, 4);
    PutLe16(b, 4, uint32_t(w));
    PutLe16(b, 6, uint32_t(h));
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

// Compresses a whole plain file and puts it behind a second header. The outer size and stated
// length come from the caller, so a test can make them disagree with what is inside.
Bytes Wrap(const Bytes& plain, int w, int h, uint32_t statedLength) {
    std::vector<char> packed(plain.size() + 600);
    // Goes in as the room available and comes back as the compressed size, which bounds the copy
    // below.
    unsigned int packedLength = unsigned(packed.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &packedLength,
                                       const_cast<char*>(reinterpret_cast<const char*>(plain.data())),
                                       unsigned(plain.size()), 9, 0, 0),
              BZ_OK);
    Bytes b = Qoi(w, h, Bytes(packed.begin(), packed.begin() + packedLength), "2zoq");
    PutLe32(b, 8, statedLength);
    return b;
}

// Works on its own copy, which must not be empty: pop_back on an empty vector is undefined.
Bytes Shortened(Bytes b) {
    b.pop_back();
    return b;
}

// The decoder gets a fresh copy, so its input sits in a heap block of its own and a read past the
// end can show up under AddressSanitizer. The returned Pixels owns the decoded block.
Pixels DecodeQoi(const Bytes& b, int32_t* w, int32_t* h) {
    Bytes exact(b);
    return Pixels(ReadQOIF(exact.data(), int32_t(exact.size()), w, h));
}

TEST(QoiLayout, ChunkRules) {
    const struct {
        const char* what;
        int width;
        // Differences are signed bit fields added to the current pixel, which starts as (0, 0, 0,
        // 255). For 0x9E the low six bits 01 11 10 mean +1, -1, -2, so (255, 0, 1) becomes (0,
        // 255, 255). Red 9 with alpha 255 is stored at index (9 ^ 255) & 63 = 54.
        Bytes chunks;
        // For the run cases this is the last pixel: 0x5F holds 31 and stands for 32 pixels, so
        // pixel 31 is checked. A run decoded one short would leave the image unfinished and give
        // null.
        int pixel;  // which output pixel to check
        Bytes rgba;
    } cases[] = {
        {"long run n=0 m=0 gives 33 pixels", 33, {0x60, 0x00}, 32, {0, 0, 0, 255}},
        {"short run of 32", 32, {0x5F}, 31, {0, 0, 0, 255}},
        {"index starts as zero bytes", 1, {0x05}, 0, {0, 0, 0, 0}},
        {"colour F8 10 sets only red", 1, {0xF8, 0x10}, 0, {0x10, 0, 0, 255}},
        {"colour FE sets red, green, blue", 1, {0xFE, 10, 20, 30}, 0, {10, 20, 30, 255}},
        {"small BF subtracts 1 from r, g, b", 2, {0xFE, 10, 20, 30, 0xBF}, 1, {9, 19, 29, 255}},
        {"small 80 changes nothing", 2, {0xFE, 10, 20, 30, 0x80}, 1, {10, 20, 30, 255}},
        // 0x80 still stores (0,0,0,255) at index 63, which the last chunk reads.
        {"small 80 stores in the index", 3, {0x80, 0xF8, 0x10, 0x3F}, 2, {0, 0, 0, 255}},
        {"medium: r -16, g -8, b -1", 1, {0xD0, 0x8F}, 0, {240, 248, 255, 255}},
        {"large: r -16, g 15, b -1, a -16", 1, {0xE8, 0x3F, 0xF0}, 0, {240, 15, 255, 239}},
        {"differences wrap modulo 256", 2, {0xFE, 255, 0, 1, 0x9E}, 1, {0, 255, 255, 255}},
        {"runs repeat the current pixel", 4, {0xF2, 7, 0x42}, 3, {0, 0, 7, 255}},
        {"index chunks make the current pixel", 4, {0xF8, 9, 0xF8, 50, (9 ^ 255) & 63, 0x40}, 3, {9, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t w, h;
        Pixels p = DecodeQoi(Qoi(c.width, 1, c.chunks), &w, &h);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, 1);
        EXPECT_EQ(PixelAt(p.get(), w, c.pixel, 0), c.rgba);
    }
}

TEST(QoiLayout, BoundsAndRefusals) {
    int32_t w, h;
    // A run longer than the image stops at its last pixel.
    Pixels p = DecodeQoi(Qoi(2, 2, {0x7F, 0xFF}), &w, &h);
    // The chunk 0x7F 0xFF has all 13 count bits set, which makes 8191 + 33 = 8224 pixels for an
    // image of 4.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PixelAt(p.get(), 2, 1, 1), (Bytes{0, 0, 0, 255}));
    // Nothing after the last pixel is read.
    EXPECT_NE(DecodeQoi(Qoi(1, 1, {0x40, 0xFF, 0xFF}), &w, &h), nullptr);

    const struct {
        const char* what;
        // The cut-short cases each lack bytes their first byte calls for: 0xC0 and 0x60 need one
        // more, 0xE0 two more, and 0xFF four colour bytes.
        Bytes file;
    } refused[] = {
        {"stream ends before the last pixel", Qoi(3, 1, {0x40})},
        {"medium chunk cut short", Qoi(1, 1, {0xC0})},
        {"large chunk cut short", Qoi(1, 1, {0xE0, 0x00})},
        {"colour chunk cut short", Qoi(1, 1, {0xFF, 1, 2, 3})},
        {"long run cut short", Qoi(40, 1, {0x60})},
        {"zero width", Qoi(0, 4, {0x40})},
        {"zero height", Qoi(4, 0, {0x40})},
        {"other magic", Qoi(1, 1, {0x40}, "qoif")},
        {"11 bytes", Shortened(Qoi(1, 1, {}))},
        {"65535 x 65535 passes the size cap", Qoi(65535, 65535, {0x7F, 0xFF})},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so the -1 expected below must come from this call and not from
        // the one before.
        w = h = 0;
        EXPECT_EQ(DecodeQoi(c.file, &w, &h), nullptr);
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
    }
    // Twelve bytes with no chunks are enough here, since the size is read from the header alone.
    EXPECT_TRUE(ReadQOIFInfo(Qoi(300, 20, {}).data(), 12, &w, &h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 20);
}

// The outer header and the "BZh9" signature are well formed, but no bzip2 block follows, so the
// refusal has to come from decompression itself.
Bytes NotBzip2() {
    Bytes b = Qoi(3, 2, {'B', 'Z', 'h', '9', 1, 2, 3, 4, 5, 6, 7, 8}, "2zoq");
    PutLe32(b, 8, 20);
    return b;
}

TEST(QoiLayout, WrappedImages) {
    // One colour chunk and a run of 5 (0x44) fill the 3 x 2 image, which makes a 17-byte file.
    const Bytes plain = Qoi(3, 2, {0xFE, 1, 2, 3, 0x44});
    int32_t w, h;
    Pixels p = DecodeQoi(Wrap(plain, 3, 2, uint32_t(plain.size())), &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(PixelAt(p.get(), 3, 2, 1), (Bytes{1, 2, 3, 255}));

    const struct {
        const char* what;
        // The lengths 14 and 13 are the true sizes of the inner files (12 + 2 and 12 + 1), so
        // those cases fail for their size or magic and not for their length. The 12 is too small
        // for the 17 bytes that plain unpacks to.
        Bytes file;
    } refused[] = {
        // The inner image would overrun a block sized from the outer header.
        {"inner image larger than the outer size", Wrap(Qoi(64, 64, {0x7F, 0xFF}), 3, 2, 14)},
        {"inner image smaller than the outer size", Wrap(Qoi(1, 1, {0x40}), 3, 2, 13)},
        {"inner magic not plain", Wrap(Qoi(3, 2, {0x45}, "2zoq"), 3, 2, 13)},
        {"stated length too short for the stream", Wrap(plain, 3, 2, 12)},
        {"stated length past the cap for the size", Wrap(plain, 3, 2, 0x7FFFFFFF)},
        {"not a bzip2 stream", NotBzip2()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecodeQoi(c.file, &w, &h), nullptr);
        EXPECT_EQ(w, -1);
    }
}

// ---- PNG ----

Bytes PngChunk(const char* tag, const Bytes& body) {
    // PNG stores its numbers high byte first, unlike the QOI headers above.
    Bytes out = {uint8_t(body.size() >> 24), uint8_t(body.size() >> 16), uint8_t(body.size() >> 8),
                 uint8_t(body.size())};
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tag[i]));
    out.insert(out.end(), body.begin(), body.end());
    // The CRC starts at the tag; the four length bytes stay out of it.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(tag), 4);
    crc = crc32(crc, body.data(), uInt(body.size()));
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(crc >> (8 * i)));
    return out;
}

// A PNG header claiming the size, with one empty IDAT: enough for the info.
Bytes PngHeader(uint32_t w, uint32_t h) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // After the two sizes come bit depth 8, colour type 6 (RGBA) and zero for compression, filter
    // and interlace: 13 bytes, the length PNG fixes for IHDR.
    Bytes ihdr = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                  uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), 8, 6, 0, 0, 0};
    for (const Bytes& chunk : {PngChunk("IHDR", ihdr), PngChunk("IDAT", {}), PngChunk("IEND", {})})
        file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

TEST(Png, EachCallOfReadPNGFileDecodesWhatItIsGiven) {
    const Bytes first = ImageFixture("png_rgb.png");
    const Bytes second = ImageFixture("png_page.png");
    int32_t w, h;
    ASSERT_NE(ReadPNGFile(first.data(), int32_t(first.size()), &w, &h, false), nullptr);
    EXPECT_EQ(w, 13);
    // The first image has not been freed at this point. The widths differ (13 and 32), so handing
    // back the earlier picture would be noticed.
    uint8_t* pixels = ReadPNGFile(second.data(), int32_t(second.size()), &w, &h, false);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 24);
    FreePNGFile();
    FreePNGFile();  // nothing held: nothing to do
}

TEST(Png, FailuresAndTheSizeCap) {
    CaptureConsole console;
    int32_t w = 0, h = 0;
    // Ten bytes, longer than the 8-byte PNG signature, so the content is what fails and not the
    // length.
    const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G', '!'};
    EXPECT_EQ(ReadPNGFile(text.data(), int32_t(text.size()), &w, &h, false), nullptr);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(console.Text(), "Not a PNG\nReadPNG :: a PNG error occured\n");

    // The cap allows 8192 x 8192 and refuses one row more.
    Bytes allowed = PngHeader(8192, 8192);
    EXPECT_TRUE(GetPNGSize(allowed.data(), int32_t(allowed.size()), &w, &h));
    EXPECT_EQ(w, 8192);
    // Drops earlier output, so the two lines expected below belong to the two calls on the
    // oversized header, one each.
    console.Clear();
    Bytes tooLarge = PngHeader(8192, 8193);
    EXPECT_FALSE(GetPNGSize(tooLarge.data(), int32_t(tooLarge.size()), &w, &h));
    EXPECT_EQ(w, -1);
    EXPECT_EQ(ReadPNGFile(tooLarge.data(), int32_t(tooLarge.size()), &w, &h, false), nullptr);
    EXPECT_EQ(console.Text(), "ReadPNG :: a PNG error occured\nReadPNG :: a PNG error occured\n");

    // A caller's block smaller than the image is never written past.
    Bytes page = ImageFixture("png_page.png");
    PNGHolder holder;
    holder.source = page.data();
    holder.length = int32_t(page.size());
    // The page is 32 x 24 and needs 3072 bytes; this block has room for 23 rows, 2944 bytes, and
    // the capacity tells ReadPNG so.
    Bytes small(32 * 23 * 4);
    holder.pixels = small.data();
    holder.capacity = int64_t(small.size());
    EXPECT_FALSE(ReadPNG(&holder));
}

// ---- reduction ----

TEST(TextureScale, HalvingsPerScale) {
    const struct {
        // The number of halvings is the scale's base-2 logarithm rounded down: 4 to 7 give two, 8
        // to 15 give three. Halving stops once a side is 1, so 4 x 256 at scale 8 goes to 2 x 128
        // and 1 x 64 and ends there, and 5 x 3 at scale 4 stops at 2 x 1.
        int32_t scale, width, height, outWidth, outHeight;
    } cases[] = {
        {1, 256, 256, 256, 256}, {2, 256, 256, 128, 128}, {3, 256, 256, 128, 128}, {4, 256, 256, 64, 64},
        {7, 256, 256, 64, 64},   {8, 256, 256, 32, 32},   {15, 256, 256, 32, 32},  {16, 256, 256, 16, 16},
        {4, 1, 256, 1, 256},     {4, 256, 1, 256, 1},     {8, 4, 256, 1, 64},      {4, 5, 3, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        // With the same value in all bytes, an average over the right pixels is again 200,
        // whatever the number of halvings.
        std::vector<uint8_t> pixels(size_t(c.width) * c.height * 4, 200);
        int32_t w = c.width, h = c.height;
        // Reduces in place: the sizes are read and then overwritten, and the result starts at the
        // front of the same block.
        Image_ApplyTextureScale(pixels.data(), &w, &h, c.scale);
        EXPECT_EQ(w, c.outWidth);
        EXPECT_EQ(h, c.outHeight);
        EXPECT_EQ(pixels[0], 200);
    }
}

TEST(TextureScale, PngPageThroughReadPNGFile) {
    // The texture scale applies only with the scale-down flag.
    const Bytes page = ImageFixture("png_page.png");
    int32_t w, h;
    // A global that other tests read through the decoder, hence the return to 1 at the end.
    g_TextureGlobalScale = 4;
    ASSERT_NE(ReadPNGFile(page.data(), int32_t(page.size()), &w, &h, false), nullptr);
    EXPECT_EQ(w, 32);
    // Scale 4 means two halvings: 32 x 24 to 16 x 12 to 8 x 6.
    ASSERT_NE(ReadPNGFile(page.data(), int32_t(page.size()), &w, &h, true), nullptr);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 6);
    g_TextureGlobalScale = 1;
    FreePNGFile();
}

TEST(TextureScale, DownsampleMeansFourPixels) {
    // 4 x 2 -> 2 x 1: each output is the channel mean of a 2 x 2 block, >> 2.
    std::vector<uint8_t> px = {0, 0, 0, 0,  4, 8, 12, 255,  1, 1, 1, 1,  3, 3, 3, 3,
                               3, 0, 0, 0,  0, 0, 0, 255,   1, 1, 1, 1,  3, 3, 3, 4};
    // Source and destination are the same block, so writing an output must not spoil input still
    // to be read. In the first block red is (0 + 4 + 3 + 0) >> 2 = 1 and alpha (0 + 255 + 0 + 255)
    // >> 2 = 127; the remainder is dropped.
    Image_Downsample2x2(2, 1, px.data(), 4, 2, px.data());
    EXPECT_EQ(Bytes(px.begin(), px.begin() + 8), (Bytes{1, 2, 3, 127, 2, 2, 2, 2}));
}

// ---- JPEG ----

TEST(Jpeg, GreyAndFourComponents) {
    int32_t w, h;
    const Bytes grey = ImageFixture("jpeg_grey_40.jpg");
    Pixels p(ReadJPEG(grey.data(), int32_t(grey.size()), &w, &h));
    ASSERT_NE(p, nullptr);
    // The single grey component is repeated into red, green and blue, and alpha is filled with
    // 255.
    EXPECT_EQ(PixelAt(p.get(), w, 3, 5), (Bytes{0x40, 0x40, 0x40, 0xFF}));

    // CMYK as stored (Adobe-inverted by the writer): the four decoded
    // components are copied as they are, the fourth into alpha.
    const Bytes cmyk = ImageFixture("jpeg_cmyk.jpg");
    p.reset(ReadJPEG(cmyk.data(), int32_t(cmyk.size()), &w, &h));
    ASSERT_NE(p, nullptr);
    const Bytes expected = {255 - 10, 255 - 50, 255 - 200, 255 - 30};
    Bytes got = PixelAt(p.get(), w, 4, 4);
    // JPEG is lossy, so each component may be off by up to 3.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], expected[c], 3) << c;
}

TEST(Jpeg, ErrorsReportLibjpegsMessageAndGiveNothing) {
    CaptureConsole console;
    int32_t w = 0, h = 0;
    // A valid start-of-image marker followed by bytes that form no marker.
    const Bytes junk = {0xFF, 0xD8, 0x00, 0x11, 0x22};
    EXPECT_EQ(ReadJPEG(junk.data(), int32_t(junk.size()), &w, &h), nullptr);
    EXPECT_EQ(w, -1);
    // The wording is libjpeg's own, so the test asks just for some text.
    EXPECT_FALSE(console.Text().empty());

    // A frame header claiming 9000 x 9000 passes the size cap.
    Bytes big = ImageFixture("jpeg_grey.jpg");
    // Starts after the two start-of-image bytes and looks for the baseline frame marker FF C0. The
    // bound of 9 keeps the size bytes patched below inside the file.
    size_t sof = 2;
    while (sof + 9 < big.size() && !(big[sof] == 0xFF && big[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 9, big.size());
    // Height lies at offset 5 and width at 7 from the marker, after its two bytes, the length and
    // the precision. High byte 0x23 and low byte 0x28 make 9000.
    big[sof + 5] = big[sof + 7] = 0x23;
    big[sof + 6] = big[sof + 8] = 0x28;
    // The info call reports the size even above the cap; the refusal comes from ReadJPEG.
    EXPECT_TRUE(ReadJPEGInfo(big.data(), int32_t(big.size()), &w, &h));
    EXPECT_EQ(w, 9000);
    console.Clear();
    EXPECT_EQ(ReadJPEG(big.data(), int32_t(big.size()), &w, &h), nullptr);
    EXPECT_NE(console.Text().find("Maximum supported image dimension is 8192 pixels"), std::string::npos)
        << console.Text();
}

// ---- GIF ----

struct GifFrame {
    int left, top, width, height;
    // Row by row, one byte per pixel. MakeGif reads width x height entries without checking, so
    // there must be that many.
    std::vector<uint8_t> indices;
};

// giflib's output callback. UserData is the vector given to EGifOpen, and returning the full
// length reports that all bytes were taken.
int WriteToVector(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// No colours means a null map, which giflib writes as no map. GifMakeMapObject accepts only
// power-of-two counts, and the caller frees the result.
ColorMapObject* Map(const std::vector<GifColorType>& colours) {
    return colours.empty() ? nullptr : GifMakeMapObject(int(colours.size()), colours.data());
}

// A GIF from giflib's own encoder.
Bytes MakeGif(int screenW, int screenH, const GifFrame& frame, const std::vector<GifColorType>& global,
              const std::vector<GifColorType>& local, int transparent) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToVector, &error);
    // Asks for GIF89a, which graphic control extensions need. It must come before the screen
    // descriptor, as the version is written with it.
    EGifSetGifVersion(gif, true);
    ColorMapObject* globalMap = Map(global);
    ColorMapObject* localMap = Map(local);
    EGifPutScreenDesc(gif, screenW, screenH, 8, 0, globalMap);
    if (transparent >= 0) {
        // Flag bit 0 turns transparency on, two delay bytes follow, and the last byte is the
        // transparent index. The extension must precede the image it applies to.
        GifByteType gcb[4] = {1, 0, 0, GifByteType(transparent)};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gcb);
    }
    EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, false, localMap);
    std::vector<uint8_t> line(size_t(frame.width));
    for (int y = 0; y < frame.height; ++y) {
        // EGifPutLine takes a non-const pointer, so each row goes through a scratch line instead
        // of the caller's frame.
        memcpy(line.data(), frame.indices.data() + size_t(y) * frame.width, line.size());
        EGifPutLine(gif, line.data(), frame.width);
    }
    // Closing writes the trailer, so the vector is a complete GIF only after this call.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(globalMap);
    GifFreeMapObject(localMap);
    return out;
}

// Four entries, a power of two as giflib's maps require. Tests refer to them by index: 1 is red, 2
// is blue.
const std::vector<GifColorType> kColours = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {9, 9, 9}};

TEST(Gif, BleedGivesTransparentPixelsTheirNeighboursColour) {
    // red, transparent, transparent / transparent, blue, transparent
    const Bytes file = MakeGif(3, 2, {0, 0, 3, 2, {1, 0, 0, 0, 2, 0}}, kColours, {}, 0);
    int32_t w, h;
    Pixels plain(ReadGIF(file.data(), int32_t(file.size()), &w, &h, 0, false));
    Pixels bled(ReadGIF(file.data(), int32_t(file.size()), &w, &h, 0, true));
    ASSERT_NE(bled, nullptr);
    EXPECT_EQ(PixelAt(plain.get(), 3, 1, 0), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(PixelAt(bled.get(), 3, 0, 0), (Bytes{255, 0, 0, 255}));
    // The mean is rounded down, (255 + 0) >> 1 = 127, and alpha stays 0, so the pixel remains
    // transparent.
    EXPECT_EQ(PixelAt(bled.get(), 3, 1, 0), (Bytes{127, 0, 127, 0}));  // red and blue
    // Blue sits diagonally at (1, 1), so diagonal neighbours count; the transparent ones add
    // nothing.
    EXPECT_EQ(PixelAt(bled.get(), 3, 2, 0), (Bytes{0, 0, 255, 0}));    // blue only
    EXPECT_EQ(PixelAt(bled.get(), 3, 0, 1), (Bytes{127, 0, 127, 0}));
}

TEST(Gif, FramesAreReadOnlyWithinThemselvesAndClippedToTheScreen) {
    // A 4 x 3 frame at (2, 1) on a 5 x 3 screen: its last two columns and row
    // lie outside and are dropped; the rest of the screen stays clear.
    GifFrame frame{2, 1, 4, 3, {}};
    // Indices run 1, 2, 3 across rows of 4, so each row starts one step further on and a mixed-up
    // row would show. Index 0 is unused. The frame covers x 2 to 5 and y 1 to 3, of which x 5 and
    // y 3 are off the screen.
    for (int i = 0; i < 12; ++i) frame.indices.push_back(uint8_t(1 + i % 3));
    const Bytes file = MakeGif(5, 3, frame, kColours, {}, -1);
    int32_t w, h;
    Pixels p(ReadGIF(file.data(), int32_t(file.size()), &w, &h, 0, false));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(PixelAt(p.get(), 5, 1, 1), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(PixelAt(p.get(), 5, 2, 1), (Bytes{255, 0, 0, 255}));  // frame (0, 0): index 1
    EXPECT_EQ(PixelAt(p.get(), 5, 3, 2), (Bytes{9, 9, 9, 255}));    // frame (1, 1): index 3
    EXPECT_TRUE(ReadGIFInfo(file.data(), int32_t(file.size()), &w, &h));
    EXPECT_EQ(w, 5);
}

TEST(Gif, RefusalsPrintTheGifMessage) {
    CaptureConsole console;
    int32_t w = 0, h = 0;
    // The screen is over the cap while the frame is a single pixel, which keeps the file tiny.
    const Bytes huge = MakeGif(9000, 9000, {0, 0, 1, 1, {1}}, kColours, {}, -1);
    EXPECT_EQ(ReadGIF(huge.data(), int32_t(huge.size()), &w, &h, 0, true), nullptr);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(console.Text(), "ReadGIF :: a GIF error occured\n");
    // A 2 x 2 screen descriptor followed at once by the trailer 0x3B.
    Bytes noImage = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0, 0x3B};
    EXPECT_EQ(ReadGIF(noImage.data(), int32_t(noImage.size()), &w, &h, 0, false), nullptr);
    // Without any colour map the screen comes back clear. (giflib's encoder
    // needs a map, so this file is put together here: 9-bit literal codes.)
    Bytes mapless = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 8};
    uint64_t codes = 0;
    int bits = 0;
    // With a minimum code size of 8, 256 is the clear code and 257 the end code; the four ones
    // between are the pixels. Codes are packed from the lowest bit up: 6 x 9 = 54 bits, which fit
    // the 64-bit value.
    for (uint64_t code : {256, 1, 1, 1, 1, 257}) {
        codes |= code << bits;
        bits += 9;
    }
    // The sub-block's length: 54 bits round up to 7 bytes.
    mapless.push_back(uint8_t((bits + 7) / 8));
    for (int i = 0; i < (bits + 7) / 8; ++i) mapless.push_back(uint8_t(codes >> (8 * i)));
    // The zero ends the image's sub-blocks, and 0x3B ends the file.
    mapless.insert(mapless.end(), {0, 0x3B});
    Pixels p(ReadGIF(mapless.data(), int32_t(mapless.size()), &w, &h, 0, false));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PixelAt(p.get(), 2, 1, 1), (Bytes{0, 0, 0, 0}));
}

}  // namespace
