// The decoders against the fixture corpus of tools/make_image_fixtures.py:
// PNG, JPEG and GIF files must decode to exactly PIL's RGBA, QOI files to the
// image they encode, and GIF bleeding and the texture-scale reduction to the
// script's reference; and against tools/make_compressed_textures.py's: ASTC
// files to exactly astcenc's own decode and near the image they were made
// from, PVRTC files to the pixels the format's definition gives. Every
// prefix of every file must decode safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "graphics/image_codecs.h"
#include "image_test_support.h"
#include "support/capture_console.h"

namespace {

struct Case {
    std::string kind, file, expected;
    int32_t width, height;
};

std::vector<Case> Manifest() {
    std::vector<Case> cases;
    for (const char* name : {"manifest.txt", "manifest_compressed.txt"}) {
        std::ifstream in(std::string(WF_FIXTURE_DIR) + "/images/" + name);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            Case c;
            if (fields >> c.kind >> c.file >> c.expected >> c.width >> c.height) cases.push_back(c);
        }
    }
    return cases;
}

// Decodes a file the way its manifest kind says; null on failure.
Pixels Decode(const std::string& kind, const std::vector<uint8_t>& bytes, int32_t* w, int32_t* h) {
    const uint8_t* data = bytes.data();
    const int32_t length = int32_t(bytes.size());
    if (kind == "jpeg") return Pixels(ReadJPEG(data, length, w, h));
    if (kind == "gif") return Pixels(ReadGIF(data, length, w, h, 0, false));
    if (kind == "gif_bleed") return Pixels(ReadGIF(data, length, w, h, 0, true));
    if (kind == "qoi") return Pixels(ReadQOIF(data, length, w, h));
    if (kind == "astc") return Pixels(ReadASTC(data, length, w, h));
    if (kind == "pvrtc") return Pixels(ReadPVRTC(data, length, w, h));
    // PNG through the held image, copied out so that every kind frees alike.
    const int32_t scale = kind == "png_scale2" ? 2 : kind == "png_scale4" ? 4 : 1;
    g_TextureGlobalScale = scale;
    uint8_t* held = ReadPNGFile(data, length, w, h, scale > 1);
    g_TextureGlobalScale = 1;
    Pixels copy;
    if (held) {
        copy.reset(static_cast<uint8_t*>(MEM_ALLOC(uint64_t(*w) * *h * 4)));
        memcpy(copy.get(), held, size_t(*w) * *h * 4);
    }
    FreePNGFile();
    return copy;
}

TEST(ImageFixtures, DecodeToTheReference) {
    std::vector<Case> cases = Manifest();
    ASSERT_GE(cases.size(), 33u) << "run /usr/bin/python3 tools/make_image_fixtures.py and "
                                    "tools/make_compressed_textures.py";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.file);
        std::vector<uint8_t> bytes = ImageFixture(c.file);
        std::vector<uint8_t> expected = ImageFixture(c.expected);
        ASSERT_FALSE(bytes.empty());
        int32_t w = 0, h = 0;
        Pixels pixels = Decode(c.kind, bytes, &w, &h);
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        ASSERT_EQ(expected.size(), size_t(w) * h * 4);
        for (int32_t i = 0; i < w * h; ++i) {
            if (memcmp(pixels.get() + i * 4, expected.data() + i * 4, 4) != 0) {
                ADD_FAILURE() << "first difference at pixel (" << i % w << ", " << i / w << ")";
                break;
            }
        }
    }
}

// ASTC is lossy: both block sizes stay near the image astcenc was given (the
// larger blocks further off), translucent part included.
TEST(ImageFixtures, AstcDecodesNearItsSource) {
    const std::vector<uint8_t> source = ImageFixture("astc_source.rgba");
    ASSERT_EQ(source.size(), 40u * 24 * 4);
    const struct {
        const char* file;
        int maxError;
        double meanError;
    } cases[] = {{"astc_4x4.astc", 8, 1.5}, {"astc_6x6.astc", 16, 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = ImageFixture(c.file);
        int32_t w = 0, h = 0;
        Pixels pixels(ReadASTC(bytes.data(), int32_t(bytes.size()), &w, &h));
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(w, 40);
        ASSERT_EQ(h, 24);
        int worst = 0;
        double total = 0;
        for (size_t i = 0; i < source.size(); ++i) {
            const int error = abs(int(pixels.get()[i]) - int(source[i]));
            worst = std::max(worst, error);
            total += error;
        }
        EXPECT_LE(worst, c.maxError);
        EXPECT_LE(total / double(source.size()), c.meanError);
    }
}

// Headers the decoders refuse before touching a block: an ASTC footprint the
// format does not define, a 3-D image, a size of 0, blocks the data does not
// hold; a PVR side that is not a power of two, a size of 0, a missing tag,
// data shorter than the first level.
TEST(ImageFixtures, DamagedCompressedHeadersAreRefused) {
    const std::vector<uint8_t> astc = ImageFixture("astc_4x4.astc"), pvr = ImageFixture("pvrtc_solid.pvr");
    ASSERT_FALSE(astc.empty());
    ASSERT_FALSE(pvr.empty());
    const struct {
        const char* what;
        size_t at;
        uint8_t value;
    } astcCases[] = {{"3 x 3 blocks", 4, 3}, {"13 x 12 blocks", 4, 13}, {"depth of 2", 13, 2},
                     {"block depth 2", 6, 2}, {"width 0", 7, 0}, {"height 96", 10, 96}};
    for (const auto& c : astcCases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(astc);
        bytes[c.at] = c.value;
        if (c.at == 7) bytes[8] = bytes[9] = 0;
        int32_t w = 0, h = 0;
        ASTCHeader header;
        EXPECT_FALSE(ReadASTCInfo(bytes.data(), int32_t(bytes.size()), &header));
        EXPECT_EQ(Pixels(ReadASTC(bytes.data(), int32_t(bytes.size()), &w, &h)), nullptr);
        EXPECT_EQ(w, -1);
    }
    const struct {
        const char* what;
        size_t at;
        uint8_t value;
    } pvrCases[] = {{"width 12", 8, 12}, {"height 0", 4, 0}, {"tag", 44, 'X'}, {"height 32", 4, 32}};
    for (const auto& c : pvrCases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(pvr);
        bytes[c.at] = c.value;
        int32_t w = 0, h = 0;
        PVRHeader header;
        EXPECT_FALSE(ReadPVRInfo(bytes.data(), int32_t(bytes.size()), &header));
        EXPECT_EQ(Pixels(ReadPVRTC(bytes.data(), int32_t(bytes.size()), &w, &h)), nullptr);
        EXPECT_EQ(h, -1);
    }
    // One byte short of the last block.
    for (const std::vector<uint8_t>* file : {&astc, &pvr}) {
        int32_t w = 0, h = 0;
        const bool isAstc = file == &astc;
        Pixels pixels(isAstc ? ReadASTC(file->data(), int32_t(file->size() - 1), &w, &h)
                             : ReadPVRTC(file->data(), int32_t(file->size() - 1), &w, &h));
        EXPECT_EQ(pixels, nullptr) << (isAstc ? "astc" : "pvr");
    }
}

// Every prefix, and the file with bytes flipped, in a block of exactly its
// size (so that AddressSanitizer sees a read past the end): the decoders must
// fail or give a block of the size they report.
TEST(ImageFixtures, TruncatedAndDamagedFilesAreSafe) {
    CaptureConsole quiet;
    std::set<std::string> files;
    for (const Case& c : Manifest()) files.insert(c.kind.substr(0, c.kind.find('_')) + " " + c.file);
    files.insert("jpeg jpeg_cmyk.jpg");
    for (const std::string& entry : files) {
        const std::string kind = entry.substr(0, entry.find(' '));
        const std::vector<uint8_t> bytes = ImageFixture(entry.substr(entry.find(' ') + 1));
        SCOPED_TRACE(entry);
        auto check = [&](const std::vector<uint8_t>& input) {
            std::vector<uint8_t> exact(input);  // its own allocation of exactly input.size()
            exact.shrink_to_fit();
            int32_t w = 0, h = 0;
            Pixels pixels = Decode(kind, exact, &w, &h);
            if (pixels) {
                ASSERT_GT(w, 0);
                ASSERT_GT(h, 0);
                // Touch the last byte of the block the decoder claims.
                volatile uint8_t last = pixels.get()[int64_t(w) * h * 4 - 1];
                (void)last;
            } else {
                ASSERT_EQ(w, -1);
                ASSERT_EQ(h, -1);
            }
        };
        for (size_t n = 0; n < bytes.size(); ++n) {
            check(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
        }
        for (size_t at = 0; at < bytes.size(); at += 3) {
            std::vector<uint8_t> damaged(bytes);
            damaged[at] ^= uint8_t(0x5A + at);
            check(damaged);
        }
    }
}

}  // namespace
