// The runner on a game whose texture pages are compressed the way games for
// phones ship them: ASTC with 4 x 4 and 6 x 6 blocks (made by astcenc) and
// PVRTC 4 bpp in the legacy PVR container, beside an ASTC and a PVR page
// whose headers are damaged. The pages draw (blending off, so the screen
// holds their pixels as they are) and read back through sprite_duplicate and
// sprite_save, once with the device's own ASTC support and once with Mesa
// told to hide it (the pages then decode on the processor); the damaged pages
// are refused with one line each, draw as the white texture and read back
// nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

struct CompressedPage {
    const char* fixture;  // tests/fixtures/images/<fixture>.astc or .pvr, with its .rgba
    const char* extension;
    int32_t width, height, x, y;  // size, and where it is drawn
};
const CompressedPage kCompressedPages[] = {{"astc_4x4", "astc", 40, 24, 0, 0},
                       {"astc_6x6", "astc", 40, 24, 48, 0},
                       {"pvrtc_gradient", "pvr", 32, 8, 0, 32},
                       {"pvrtc_punch", "pvr", 8, 8, 40, 32}};
constexpr uint32_t kCompressedRoom = 0xFF102040;  // the room's colour as the screenshot holds it

std::vector<uint8_t> CompressedReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CompressedWriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The game: pages 0 to 3 from kCompressedPages, 4 a damaged ASTC page (3 x 3 blocks), 5
// a damaged PVR page (12 wide); a sprite on each page; the draw event draws
// them all and saves a duplicate of each.
std::string CompressedGame(const std::string& dir) {
    std::vector<uint8_t> astc = CompressedReadFile(Test_DataPath("images/astc_4x4.astc"));
    std::vector<uint8_t> pvr = CompressedReadFile(Test_DataPath("images/pvrtc_punch.pvr"));
    astc[4] = astc[5] = 3;
    pvr[8] = 12;
    CompressedWriteFile(dir + "/bad.astc", astc);
    CompressedWriteFile(dir + "/bad.pvr", pvr);
    std::string pages, sprites, draw = Drop(Call("gpu_set_blendenable", {Num(0)}));
    const auto add = [&](int index, const std::string& file, int32_t w, int32_t h, int32_t x, int32_t y) {
        const std::string size = "w=" + std::to_string(w) + " h=" + std::to_string(h);
        const std::string sizes = size + " tw=" + std::to_string(w) + " th=" + std::to_string(h) +
                                  " bw=" + std::to_string(w) + " bh=" + std::to_string(h);
        pages += "texture width=" + std::to_string(w) + " height=" + std::to_string(h) + " file=" + file + "\n";
        pages += "tpag " + std::to_string(index) + " x=0 y=0 " + sizes + "\n";
        sprites += "sprite spr_" + std::to_string(index) + " width=" + std::to_string(w) +
                   " height=" + std::to_string(h) + " frames=" + std::to_string(index) + "\n";
        draw += Drop(Call("draw_sprite", {Num(index), Num(0), Num(x), Num(y)}));
        draw += Drop(Call("sprite_save", {Call("sprite_duplicate", {Num(index)}), Num(0),
                                          Str("saved_" + std::to_string(index) + ".png")}));
    };
    int index = 0;
    for (const CompressedPage& p : kCompressedPages)
        add(index++, Test_DataPath(std::string("images/") + p.fixture + "." + p.extension), p.width, p.height, p.x,
            p.y);
    add(index++, dir + "/bad.astc", 40, 24, 0, 40);
    add(index++, dir + "/bad.pvr", 8, 8, 56, 40);
    draw += Drop(Call("gpu_set_blendenable", {Num(1)}));
    return "header name=\"Compressed\" width=96 height=64\n"
           "variables globals=0 instances=0 max_locals=0\n" +
           pages + sprites + "object obj_draw\nevent obj_draw draw 0 ev_draw\n" + Script_Code("code ev_draw", draw + "exit\n") +
           "room rm width=96 height=64 colour=0x102040\ninstance rm obj_draw 0 0 100001\n";
}

// How far the image's rectangle at (x, y) is from the expected pixels: the
// largest channel difference.
int CompressedDifference(const std::vector<uint8_t>& image, int32_t imageWidth, int32_t x, int32_t y,
               const std::vector<uint8_t>& expected, int32_t w, int32_t h) {
    int worst = 0;
    for (int32_t row = 0; row < h; ++row)
        for (int32_t col = 0; col < w * 4; ++col)
            worst = std::max(worst, std::abs(int(image[(size_t(y + row) * imageWidth + x) * 4 + col]) -
                                             int(expected[size_t(row) * w * 4 + col])));
    return worst;
}

TEST(CompressedPageProcess, AstcAndPvrtcPagesDrawAndReadBackWithAndWithoutTheDevicesAstc) {
    const std::string dir = Test_MakeTempDir("compressed_pages");
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "compressed", CompressedGame(dir));
    ASSERT_FALSE(game.empty());
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "ASTC hidden from the device: decoded" : "the device's ASTC");
        const std::string save = Test_MakeTempDir(hidden ? "compressed_pages_decoded" : "compressed_pages_device");
        const std::string shot = save + "/shot.png";
        setenv("WF_SAVE_AREA", save.c_str(), 1);
        if (hidden) setenv("MESA_EXTENSION_OVERRIDE", "-GL_KHR_texture_compression_astc_ldr", 1);
        const RunnerProcessResult run =
            RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 2 -screenshot '" + shot + "'");
        unsetenv("MESA_EXTENSION_OVERRIDE");
        unsetenv("WF_SAVE_AREA");
        EXPECT_EQ(run.status, 0) << run.output;
        // The damaged headers: the first word of each (the ASTC magic, the PVR header's size).
        EXPECT_TRUE(run.Has("FAILED: Unknown texture format. 5ca1ab13\n")) << run.output;
        EXPECT_TRUE(run.Has("FAILED: Unknown texture format. 00000034\n")) << run.output;

        std::vector<uint8_t> screen;
        int32_t sw = 0, sh = 0;
        ASSERT_TRUE(TestGraphics_ReadPng(shot, &screen, &sw, &sh));
        ASSERT_EQ(sw, 96);
        ASSERT_EQ(sh, 64);
        int index = 0;
        for (const CompressedPage& p : kCompressedPages) {
            SCOPED_TRACE(p.fixture);
            const std::vector<uint8_t> expected = CompressedReadFile(Test_DataPath(std::string("images/") + p.fixture + ".rgba"));
            ASSERT_EQ(expected.size(), size_t(p.width) * p.height * 4);
            // Mesa's own ASTC decode may round a step apart from astcenc's.
            EXPECT_LE(CompressedDifference(screen, sw, p.x, p.y, expected, p.width, p.height), 1) << "drawn";
            std::vector<uint8_t> saved;
            int32_t w = 0, h = 0;
            ASSERT_TRUE(TestGraphics_ReadPng(save + "/saved_" + std::to_string(index++) + ".png", &saved, &w, &h));
            ASSERT_EQ(w, p.width);
            ASSERT_EQ(h, p.height);
            EXPECT_EQ(CompressedDifference(saved, w, 0, 0, expected, w, h), 0) << "read back";
        }
        // The damaged pages draw as the white texture that failed uploads
        // bind, and read back nothing.
        uint32_t pixel = 0;
        for (const auto& [x, y] : {std::pair{4, 44}, std::pair{60, 44}, std::pair{44, 60}}) {
            memcpy(&pixel, &screen[(size_t(y) * sw + x) * 4], 4);
            EXPECT_EQ(pixel, y == 60 ? kCompressedRoom : 0xFFFFFFFFu) << x << ", " << y;
        }
        EXPECT_FALSE(std::filesystem::exists(save + "/saved_4.png"));
        EXPECT_FALSE(std::filesystem::exists(save + "/saved_5.png"));
    }
}

}  // namespace
