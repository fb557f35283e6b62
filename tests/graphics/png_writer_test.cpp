// write_png_file: files that pngcheck accepts and PIL reads back to the same
// pixels, placed in the save area under the script's name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "graphics/image_codecs.h"
#include "image_test_support.h"
#include "platform/platform_paths.h"
#include "support/capture_console.h"
#include "support/test_env.h"

namespace {

// Images are written under a temporary save area and then checked by three readers: pngcheck, PIL
// in a Python process, and the engine's own decoder. A second temporary directory stands for the
// world outside, so refused names can be shown to have left nothing there. The save area is global
// state, set in SetUp and cleared in TearDown.
class PngWriter : public ::testing::Test {
protected:
    void SetUp() override {
        m_save = Test_MakeTempDir("png_save");
        m_outside = Test_MakeTempDir("png_outside");
        Platform_SetSaveArea(m_save);
    }
    void TearDown() override { Platform_SetSaveArea(""); }

    static std::vector<uint8_t> ReadAll(const std::string& path) {
        // A file that cannot be opened gives an empty vector.
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // Runs a command and returns its standard output ("<failed>" on a non-zero status).
    static std::string Run(const std::string& command) {
        // The command goes through the shell, so callers put quotes around paths; the file name
        // used below contains a space.
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return "<failed>";
        std::string out;
        char chunk[256];
        while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
        // pclose waits for the command and returns its status. On failure the collected output is
        // dropped in favour of the marker.
        return pclose(pipe) == 0 ? out : "<failed>";
    }

    std::string m_save, m_outside;
};

// 7 x 5 pixels with every channel varying, alpha included.
std::vector<uint8_t> TestImage() {
    std::vector<uint8_t> pixels;
    // Rows form the outer loop, giving the row by row order the writer takes. The last pixel, x =
    // 6 and y = 4, is (240, 240, 216, 75), so no channel wraps.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            pixels.insert(pixels.end(), {uint8_t(x * 40), uint8_t(y * 60), uint8_t(x * y * 9), uint8_t(255 - x * 30)});
    return pixels;
}

TEST_F(PngWriter, WritesRgbaThatPeersReadBack) {
    const std::vector<uint8_t> pixels = TestImage();
    // The part "a/.." cancels out and the file lands directly in shots, a directory the test does
    // not create itself.
    ASSERT_TRUE(write_png_file("shots/a/../frame 1.png", pixels.data(), 7, 5));
    const std::string path = m_save + "/shots/frame 1.png";
    ASSERT_TRUE(std::filesystem::exists(path));

    EXPECT_NE(Run("pngcheck -q '" + path + "' 2>&1"), "<failed>");
    // The script prints the mode, the size and the raw bytes as hex, so one string comparison
    // covers them together.
    std::string hex = Run("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                          "print(im.mode, im.size[0], im.size[1], im.tobytes().hex())\" '" + path + "'");
    std::string expected = "RGBA 7 5 ";
    for (uint8_t b : pixels) {
        // Two hex digits and the terminator need three characters.
        char two[3];
        snprintf(two, sizeof two, "%02x", b);
        expected += two;
    }
    EXPECT_EQ(hex, expected + "\n");

    // And through the engine's own decoder.
    std::vector<uint8_t> file = ReadAll(path);
    int32_t w, h;
    uint8_t* back = ReadPNGFile(file.data(), int32_t(file.size()), &w, &h, false);
    ASSERT_NE(back, nullptr);
    // The comparison copies 7 x 5 x 4 = 140 bytes out of the decoded block before FreePNGFile is
    // called.
    EXPECT_EQ(std::vector<uint8_t>(back, back + w * h * 4), pixels);
    FreePNGFile();
}

TEST_F(PngWriter, RefusesNamesOutsideTheSaveAreaAndBadImages) {
    const std::vector<uint8_t> pixels = TestImage();
    EXPECT_FALSE(write_png_file("../escape.png", pixels.data(), 7, 5));
    // The first ".." cancels "a" and the second climbs out of the save area, to the same place as
    // the name above.
    EXPECT_FALSE(write_png_file("a/../../escape.png", pixels.data(), 7, 5));
    EXPECT_FALSE(write_png_file((m_outside + "/escape.png").c_str(), pixels.data(), 7, 5));
    EXPECT_FALSE(write_png_file(nullptr, pixels.data(), 7, 5));
    EXPECT_TRUE(std::filesystem::is_empty(m_outside));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_save).parent_path() / "escape.png"));

    EXPECT_FALSE(write_png_file("none.png", nullptr, 7, 5));
    EXPECT_FALSE(write_png_file("empty.png", pixels.data(), 0, 5));
    EXPECT_FALSE(write_png_file("negative.png", pixels.data(), 7, -1));
    // Refused images must not leave an empty or partial file behind.
    EXPECT_TRUE(std::filesystem::is_empty(m_save));
}

}  // namespace
