/*
 * Brings up a headless OpenGL ES device with a screen for a test and tears it down again, and
 * checks what gets drawn against PNG files. A comparison renders through a draw callback into an
 * off-screen target, reads the pixels back and hands them to the matcher, which either compares
 * them channel by channel or writes them as the new reference. Matchers answer with text, empty
 * for success, so a test can print the reason directly. The render helpers need the device started
 * first.
 */
#include "support/graphics_device.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/memory_manager.h"
#include "graphics/graphics_backend.h"
#include "graphics/graphics_device.h"
#include "graphics/lights.h"
#include "graphics/render_states.h"
#include "graphics/render_targets.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "shell/headless_gles.h"
#include "support/test_env.h"

// The bytes move from the local vector into a MemoryManager block, since the vector is gone on
// return; the block is not freed here.
int32_t TestGraphics_PageFromFile(const std::string& name) {
    std::ifstream in(Test_DataPath("textures/" + name), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto* data = static_cast<uint8_t*>(MemoryManager::Alloc(bytes.size(), __FILE__, __LINE__, false));
    memcpy(data, bytes.data(), bytes.size());
    return GR_Texture_CreateForPage(0, data, uint32_t(bytes.size()), 0, 0, 0, 0, 0);
}

bool TestGraphics_Start(int32_t width, int32_t height, uint32_t flags) {
    HeadlessGLES_Install();
    if (!GraphicsDevice_Create(width, height)) return false;
    return GR_D3D_InitScreen(nullptr, width, height, flags);
}

// The back end ends and the textures are freed while the device still exists, so the device goes
// last. Render states, the clear mode and the lights are process-wide, and resetting them lets the
// next test start from defaults.
void TestGraphics_Stop() {
    GR_D3D_End();
    Graphics::FreeAllTextures();
    g_RenderStates = RenderStateManager();
    GR_SetClearByQuad(false);
    GR_Light_Reset();
    GraphicsDevice_Destroy();
}

void GraphicsDeviceTest::SetUp() { ASSERT_TRUE(TestGraphics_Start(kSize, kSize)) << "no OpenGL ES device"; }

void GraphicsDeviceTest::TearDown() { TestGraphics_Stop(); }

// Red lands in the lowest byte: the bytes 255, 0, 0, 255 give 0xFF0000FF. With w 64, pixel (1, 2)
// starts at byte (2 * 64 + 1) * 4 = 516.
uint32_t TestGraphics_Pixel(const uint8_t* pixels, int32_t w, int32_t x, int32_t y) {
    const uint8_t* p = pixels + (size_t(y) * w + x) * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool TestGraphics_ReadPng(const std::string& path, std::vector<uint8_t>* pixels, int32_t* w, int32_t* h) {
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    // The size macro depends on the format, so the format has to be set before this line.
    pixels->assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    *w = static_cast<int32_t>(image.width);
    *h = static_cast<int32_t>(image.height);
    return true;
}

bool TestGraphics_WritePng(const std::string& path, const uint8_t* pixels, int32_t w, int32_t h) {
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr) != 0;
}

std::string TestGraphics_MatchGolden(const std::string& name, const uint8_t* pixels, int32_t width, int32_t height,
                                     int tolerance) {
    const std::string path = Test_DataPath(name + ".png");
    const char* update = getenv("WF_UPDATE_GOLDEN");
    // Only the exact value "1" rewrites the file; the run then counts as a match without comparing
    // anything.
    if (update && strcmp(update, "1") == 0)
        return TestGraphics_WritePng(path, pixels, width, height) ? "" : "cannot write " + path;
    std::vector<uint8_t> expected;
    int32_t w = 0, h = 0;
    if (!TestGraphics_ReadPng(path, &expected, &w, &h)) return "cannot read " + path;
    // The loop below indexes both buffers with the caller's size, so unequal sizes must end here.
    if (w != width || h != height) return "golden image size differs";
    int differing = 0;
    char first[160] = "";
    for (int32_t i = 0; i < width * height * 4; ++i) {
        if (abs(int(pixels[i]) - int(expected[i])) <= tolerance) continue;
        // Every mismatch is counted but only the first is described. At width 64, i = 1030 is
        // pixel 257, thus (1, 4), channel 2.
        if (differing++ == 0)
            snprintf(first, sizeof(first), "first at (%d, %d) channel %d: %d, expected %d", (i / 4) % width,
                     (i / 4) / width, i % 4, pixels[i], expected[i]);
    }
    return differing ? std::to_string(differing) + " channel values differ; " + first : "";
}

std::string TestGraphics_CompareGoldenFile(const std::string& name, const std::string& pngPath, int tolerance) {
    std::vector<uint8_t> pixels;
    int32_t w = 0, h = 0;
    if (!TestGraphics_ReadPng(pngPath, &pixels, &w, &h)) return "cannot read " + pngPath;
    return TestGraphics_MatchGolden(name, pixels.data(), w, h, tolerance);
}

uint8_t* TestGraphics_RenderPixels(void (*draw)(), int32_t width, int32_t height) {
    TextureObject* target = Graphics::CreateTextureObject(width, height, 0, kCreateRenderTarget, kFormatRGBA8);
    if (!Graphics::PushRenderTarget() || !Graphics::SetRenderTargetTexture(0, target)) {
        Graphics::FreeTexture(target);
        return nullptr;
    }
    GR_D3D_SetViewport(0, 0, width, height);
    draw();
    int32_t format = 0;
    // The read has to come before the pop, while the target just drawn is still the current one.
    uint8_t* pixels = GR_D3D_ReadPixels(0, 0, width, height, &format);
    Graphics::PopRenderTarget();
    Graphics::FreeTexture(target);
    int32_t screenWidth = 0, screenHeight = 0;
    // The viewport was set to the target's size, so it is put back to the whole screen for later
    // drawing.
    GR_D3D_GetRenderSize(&screenWidth, &screenHeight);
    GR_D3D_SetViewport(0, 0, screenWidth, screenHeight);
    return pixels;
}

std::string TestGraphics_CompareGolden(const std::string& name, void (*draw)(), int tolerance, int32_t side) {
    uint8_t* pixels = TestGraphics_RenderPixels(draw, side, side);
    if (!pixels) return "no render target or nothing read back";

    const std::string result = TestGraphics_MatchGolden("graphics/" + name, pixels, side, side, tolerance);
    MemoryManager::Free(pixels);
    return result;
}
