// The decoders against the fixture corpus of tools/make_image_fixtures.py:
// PNG, JPEG and GIF files must decode to exactly PIL's RGBA, QOI files to the
// image they encode, and GIF bleeding and the texture-scale reduction to the
// script's reference. Every prefix of every file must decode safely.
#include <gtest/gtest.h>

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
    std::ifstream in(std::string(WF_FIXTURE_DIR) + "/images/manifest.txt");
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Case c;
        if (fields >> c.kind >> c.file >> c.expected >> c.width >> c.height) cases.push_back(c);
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
    ASSERT_GE(cases.size(), 25u) << "run /usr/bin/python3 tools/make_image_fixtures.py";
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
