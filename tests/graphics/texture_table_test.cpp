// The texture table, uploads from page data and the quad emitters, on the
// headless device; pictures are compared with checked-in 128 x 128 PNGs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/memory_manager.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/texture_emitters.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/texture_upload.h"
#include "graphics/vertex_batch.h"
#include "support/capture_console.h"
#include "support/gl_recorder.h"
#include "support/graphics_device.h"
#include "support/test_env.h"

namespace {

std::vector<uint8_t> FileBytes(const std::string& name) {
    std::ifstream in(Test_DataPath("textures/" + name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A TXTR page made from bytes the slot's object then owns.
int32_t PageFrom(const std::vector<uint8_t>& bytes, int32_t page = 0, uint32_t mips = 0) {
    auto* data = static_cast<uint8_t*>(MemoryManager::Alloc(bytes.size(), __FILE__, __LINE__, false));
    memcpy(data, bytes.data(), bytes.size());
    return GR_Texture_CreateForPage(page, data, uint32_t(bytes.size()), 0, 0, 0, 0, mips);
}

std::vector<uint8_t> ReadBack(TextureObject* t) {
    uint8_t* p = GR_Texture_ReadPixels(t, 0, 0, t->width, t->height);
    std::vector<uint8_t> out;
    if (p) out.assign(p, p + size_t(t->width) * t->height * 4);
    MemoryManager::Free(p);
    return out;
}

class TextureTableTest : public GraphicsDeviceTest {
protected:
    void SetUp() override {
        GraphicsDeviceTest::SetUp();
        GR_Texture_ResetTable();
        GR_Texture_SetPageLoader({});
    }
    void TearDown() override {
        GR_Texture_FreeAll();
        GraphicsDeviceTest::TearDown();
    }
};

TEST_F(TextureTableTest, SlotsAreReusedLowestFirstAndPageSlotsStay) {
    const int32_t a = GR_Texture_CreateRenderTarget(4, 4, false, false, kFormatRGBA8);
    const int32_t page = GR_Texture_CreateForPage(0, nullptr, 0, 0, 100, 40, 3, 0);
    const int32_t b = GR_Texture_CreateRenderTarget(4, 4, false, false, kFormatRGBA8);
    const int32_t c = GR_Texture_CreateRenderTarget(4, 4, false, false, kFormatRGBA8);
    EXPECT_EQ(std::vector<int32_t>({a, page, b, c}), std::vector<int32_t>({0, 1, 2, 3}));
    GR_Texture_Free(c);
    GR_Texture_Free(a);
    for (int32_t gone : {-1, a, GR_Texture_Count()}) {
        EXPECT_EQ(GR_Texture_Get(gone), nullptr) << gone;
        EXPECT_EQ(GR_Texture_GetEntry(gone), nullptr) << gone;
    }
    EXPECT_EQ(GR_Texture_CreateRenderTarget(2, 2, false, false, kFormatRGBA8), a);
    // A TXTR slot keeps its place without an object; an external page has
    // its sizes from the entry and loads through nothing yet.
    GR_Texture_Free(page);
    TextureSlot* s = GR_Texture_GetEntry(page);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->texture, nullptr);
    EXPECT_EQ(s->fileIndex, 3);
    EXPECT_EQ(GR_Texture_Get(page), nullptr);
    EXPECT_EQ(GR_Texture_CreateRenderTarget(2, 2, false, false, kFormatRGBA8), c);
}

TEST_F(TextureTableTest, SizesUVsPixelsAndAlphaBitmaps) {
    // 32-bit sizes: a page wider than 32767 texels keeps its width.
    const int32_t wide = GR_Texture_CreateForPage(0, nullptr, 0, 0, 40000, 128, 0, 0);
    EXPECT_EQ(GR_Texture_GetEntry(wide)->width, 40000);
    const int32_t page = GR_Texture_CreateForPage(1, nullptr, 0, 0, 128, 128, 0, 0);
    GR_Texture_GetEntry(page)->width = 100;
    GR_Texture_GetEntry(page)->texture = Graphics::CreateTextureObject(128, 128, 0, 0, kFormatRGBA8);
    EXPECT_FLOAT_EQ(GR_Texture_GetUVWidth(page), 0.78125f);
    EXPECT_FLOAT_EQ(GR_Texture_GetUVWidth(-1), 1.0f);
    EXPECT_FLOAT_EQ(GR_Texture_GetUVHeight(123456), 1.0f);

    // A length that is not width x height x 4 is an encoded image.
    const std::vector<uint8_t> png = FileBytes("page.png");
    const int32_t fromFile = GR_Texture_CreateFromPixels(64, 64, png.data(), int32_t(png.size()), kFormatRGBA8, 0);
    ASSERT_GE(fromFile, 0);
    TextureObject* t = GR_Texture_GetEntry(fromFile)->texture;
    ASSERT_NE(t->sourceData, nullptr);
    EXPECT_EQ(t->width, 64);

    const uint8_t coverage[4] = {0x80, 0, 0xFF, 0x01};
    const int32_t alpha = GR_Texture_CreateFromAlphaBitmap(2, 2, coverage);
    ASSERT_GE(alpha, 0);
    const uint32_t* pixels = reinterpret_cast<const uint32_t*>(GR_Texture_GetEntry(alpha)->texture->pixels);
    EXPECT_EQ(pixels[0], 0x80FFFFFFu);
    EXPECT_EQ(pixels[1], 0x00FFFFFFu);
    EXPECT_EQ(GR_Texture_CreateFromBitmap32(nullptr), -1);
}

TEST_F(TextureTableTest, ScriptValuesAreCheckedHandles) {
    const int32_t slot = GR_Texture_CreateRenderTarget(4, 4, false, false, kFormatRGBA8);
    TexturePageEntry entry{};
    entry.page = static_cast<int16_t>(slot);
    const int64_t handle = GR_Texture_MakeScriptValue(&entry);
    EXPECT_EQ(GR_Texture_MakeScriptValue(&entry), handle);
    const TexturePageEntry* found = nullptr;
    int32_t foundSlot = -1;
    ASSERT_TRUE(GR_Texture_ResolveScriptValue(handle, &found, &foundSlot));
    EXPECT_EQ(found, &entry);
    EXPECT_EQ(foundSlot, slot);
    ASSERT_TRUE(GR_Texture_ResolveScriptValue(slot, &found, &foundSlot));
    EXPECT_EQ(found, nullptr);
    // Forged values: an address, a handle never made, a number past the table.
    for (int64_t forged : {int64_t(reinterpret_cast<intptr_t>(&entry)), handle + 1, int64_t{5}, int64_t{-7}})
        EXPECT_FALSE(GR_Texture_ResolveScriptValue(forged, &found, &foundSlot)) << forged;
    bool known = true;
    EXPECT_EQ(GR_Texture_ResolveForPrimitive(handle + 1, &known), nullptr);
    EXPECT_FALSE(known);
    EXPECT_EQ(GR_Texture_ResolveForPrimitive(handle, &known), GR_Texture_GetEntry(slot)->texture);
    EXPECT_TRUE(known);
    // A freed run-time slot takes its handle with it.
    const int64_t slotHandle = GR_Texture_MakeSlotScriptValue(slot);
    GR_Texture_Free(slot);
    EXPECT_FALSE(GR_Texture_ResolveScriptValue(slotHandle, &found, &foundSlot));
}

TEST_F(TextureTableTest, PagesDecodeAtFirstBindAndAgainAfterAFlush) {
    std::vector<uint8_t> expected;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(TestGraphics_ReadPng(Test_DataPath("textures/page.png"), &expected, &w, &h));
    const int32_t slot = PageFrom(FileBytes("page.png"));
    TextureObject* t = GR_Texture_GetEntry(slot)->texture;
    EXPECT_EQ(t->width, 64);  // from the header
    EXPECT_EQ(t->glTexture, kNoGLName);
    Graphics::SetTexture(0, t);
    EXPECT_TRUE(t->flags & kTexUploaded);
    EXPECT_EQ(ReadBack(t), expected);
    Graphics::FlushTexture(t);
    EXPECT_EQ(t->glTexture, kNoGLName);
    Graphics::SetTexture(0, t);
    EXPECT_EQ(ReadBack(t), expected);

    const int32_t qoi = PageFrom(FileBytes("page.qoi"), 1);
    TextureObject* q = GR_Texture_GetEntry(qoi)->texture;
    Graphics::SetTexture(0, q);
    const std::vector<uint8_t> pixels = ReadBack(q);
    ASSERT_EQ(pixels.size(), 32u * 32 * 4);
    EXPECT_EQ(TestGraphics_Pixel(pixels.data(), 32, 3, 5), 0xFFDF2818u);  // x*8, y*8, 255-(x+y)*4
    Graphics::SetTexture(0, nullptr);
}

TEST_F(TextureTableTest, DataThatCannotBeSampledBindsWhiteAndSaysSoOnce) {
    const std::vector<uint8_t> raw = {'R', 'A', 'W', ' ', 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    std::vector<uint8_t> astc(16, 0);
    const uint32_t astcMagic = 0x5CA1AB13u;
    memcpy(astc.data(), &astcMagic, 4);
    astc[7] = 4, astc[10] = 4;
    const struct {
        std::vector<uint8_t> data;
        const char* line;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, "FAILED: Unknown texture format. 04030201"},
        {raw, "shorter than its size"},  // 2 x 2 needs 16 bytes of pixels
        {astc, "is not supported here"},
    };
    for (const auto& c : cases) {
        CaptureConsole console;
        const int32_t slot = PageFrom(c.data);
        TextureObject* t = GR_Texture_GetEntry(slot)->texture;
        Graphics::SetTexture(0, t);
        Graphics::FlushTexture(t);
        Graphics::SetTexture(0, t);
        EXPECT_EQ(Graphics::BoundTexture(0), Graphics::DefaultTexture()) << c.line;
        EXPECT_FALSE(t->flags & kTexUploaded) << c.line;
        const std::string text = console.Text();
        const size_t first = text.find(c.line);
        EXPECT_NE(first, std::string::npos) << text;
        EXPECT_EQ(text.find(c.line, first + 1), std::string::npos) << text;
    }
    Graphics::SetTexture(0, nullptr);
}

TEST_F(TextureTableTest, RawPixelsUploadAsTheyAre) {
    std::vector<uint8_t> raw = {'R', 'A', 'W', ' ', 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    for (uint8_t b : {10, 20, 30, 255, 40, 50, 60, 128}) raw.push_back(b);
    const int32_t slot = PageFrom(raw);
    TextureObject* t = GR_Texture_GetEntry(slot)->texture;
    Graphics::SetTexture(0, t);
    const std::vector<uint8_t> pixels = ReadBack(t);
    EXPECT_EQ(pixels, std::vector<uint8_t>(raw.begin() + 16, raw.end()));
    Graphics::SetTexture(0, nullptr);
}

// ---- mip maps ----

struct MipCase {
    std::string name;
    int32_t w, h;
    std::vector<std::pair<std::pair<int32_t, int32_t>, std::vector<uint8_t>>> levels;
};

std::vector<MipCase> MipReference() {
    std::ifstream in(Test_DataPath("textures/mip_reference.txt"));
    std::vector<MipCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "case") {
            cases.emplace_back();
            words >> cases.back().name >> cases.back().w >> cases.back().h;
        } else if (kind == "level") {
            int32_t w, h;
            std::string hex;
            words >> w >> h >> hex;
            std::vector<uint8_t> bytes;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
            cases.back().levels.push_back({{w, h}, bytes});
        }
    }
    return cases;
}

std::vector<uint8_t> Pattern(int32_t w, int32_t h) {
    std::vector<uint8_t> p(size_t(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) p[(size_t(y) * w + x) * 4 + c] = uint8_t((x * 37 + y * 91 + c * 53 + x * y * 7) & 255);
    return p;
}

TEST_F(TextureTableTest, MipLevelsMatchTheReference) {
    const std::vector<MipCase> cases = MipReference();
    ASSERT_EQ(cases.size(), 3u);
    for (const MipCase& c : cases) {
        std::vector<uint8_t> level0;
        if (c.name == "page_png") {
            int32_t w = 0, h = 0;
            ASSERT_TRUE(TestGraphics_ReadPng(Test_DataPath("textures/page.png"), &level0, &w, &h));
        } else {
            level0 = Pattern(c.w, c.h);
        }
        GLRecorder recorder;
        EXPECT_EQ(Graphics::GenerateMipMaps(nullptr, c.w, c.h, level0.data()), int32_t(c.levels.size()));
        const std::vector<GLCall> uploads = recorder.Of("TexImage2D");
        ASSERT_EQ(uploads.size(), c.levels.size()) << c.name;
        std::vector<uint8_t> previous = level0;
        int32_t w = c.w, h = c.h;
        for (size_t i = 0; i < c.levels.size(); ++i) {
            std::vector<uint8_t> next(size_t(Texture_NextMipSize(w)) * Texture_NextMipSize(h) * 4);
            Texture_BuildMipLevel(w, h, previous.data(), next.data());
            w = Texture_NextMipSize(w), h = Texture_NextMipSize(h);
            EXPECT_EQ(std::make_pair(w, h), c.levels[i].first) << c.name << " level " << i + 1;
            EXPECT_EQ(next, c.levels[i].second) << c.name << " level " << i + 1;
            EXPECT_EQ(uploads[i].args[1], double(i + 1));
            EXPECT_EQ(uploads[i].args[3], double(w));
            EXPECT_EQ(uploads[i].args[4], double(h));
            previous = next;
        }
    }
}

TEST_F(TextureTableTest, MipModeDecidesWhetherAPageIsRebuilt) {
    const int32_t slot = PageFrom(FileBytes("page.png"), 0, 3);
    TextureObject* t = GR_Texture_GetEntry(slot)->texture;
    EXPECT_TRUE(t->flags & kTexWantsMips);
    g_RenderStates.SetSamplerState(0, kSS_MipEnable, 1);
    g_RenderStates.Flush();
    Graphics::SetTexture(0, t);
    EXPECT_TRUE(t->flags & kTexHasMips);
    Graphics::SetTexture(0, nullptr);
    g_RenderStates.SetSamplerState(0, kSS_MipEnable, 0);
    g_RenderStates.Flush();
    GLRecorder recorder;
    Graphics::SetTexture(0, t);
    EXPECT_FALSE(t->flags & kTexHasMips);
    EXPECT_EQ(recorder.Count("TexImage2D"), 1);  // level 0 only
    EXPECT_EQ(recorder.Count("DeleteTextures"), 1);
    Graphics::SetTexture(0, nullptr);
}

}  // namespace
