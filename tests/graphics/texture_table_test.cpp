// The texture table, uploads from page data and the quad emitters, on the
// headless device; pictures are compared with checked-in 128 x 128 PNGs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/memory_manager.h"
#include "graphics/batch_hooks.h"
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

// Reads a data file whole, in binary. A file that cannot be opened gives an empty vector rather
// than an error, so a wrong name only shows in the checks that follow.
std::vector<uint8_t> FileBytes(const std::string& name) {
    std::ifstream in(Test_DataPath("textures/" + name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A TXTR page made from bytes the slot's object then owns.
int32_t PageFrom(const std::vector<uint8_t>& bytes, int32_t page = 0, uint32_t mips = 0) {
    auto* data = static_cast<uint8_t*>(MemoryManager::Alloc(bytes.size(), __FILE__, __LINE__, false));
    memcpy(data, bytes.data(), bytes.size());
    // Width and height are passed as 0, so a page made here takes its size from the header of its
    // own data; the external pages in these tests pass theirs instead.
    return GR_Texture_CreateForPage(page, data, uint32_t(bytes.size()), 0, 0, 0, 0, mips);
}

// Copies the pixels into a vector and frees the block GR_Texture_ReadPixels returned. A null
// answer becomes an empty vector, so a comparison with the expected pixels fails instead of
// reading through null.
std::vector<uint8_t> ReadBack(TextureObject* t) {
    uint8_t* p = GR_Texture_ReadPixels(t, 0, 0, t->width, t->height);
    std::vector<uint8_t> out;
    if (p) out.assign(p, p + size_t(t->width) * t->height * 4);
    MemoryManager::Free(p);
    return out;
}

// The table and the page loader are global, so both are put back before each test; slot numbers
// then start at 0, which the tests below rely on. Textures are freed before the base fixture is
// torn down.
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

// The slots come out as 0, 1, 2 and 3. With 3 and then 0 freed, the next render target has to take
// 0.
TEST_F(TextureTableTest, SlotsAreReusedLowestFirstAndPageSlotsStay) {
    const int32_t a = GR_Texture_CreateRenderTarget(4, 4, false, false, kFormatRGBA8);
    const int32_t page = GR_Texture_CreateForPage(0, nullptr, 0, 0, 100, 40, 3, 0);
    const int32_t b = GR_Texture_CreateRenderTarget(4, 4, false, false, kFormatRGBA8);
    const int32_t c = GR_Texture_CreateRenderTarget(4, 4, false, false, kFormatRGBA8);
    EXPECT_EQ(std::vector<int32_t>({a, page, b, c}), std::vector<int32_t>({0, 1, 2, 3}));
    GR_Texture_Free(c);
    GR_Texture_Free(a);
    // Three kinds of bad slot: below the table, freed, and one past the last. Each lookup has to
    // answer null.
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
    // Slot 1 is lower and has no object, but it stays reserved for its page, so the free slot 3 is
    // handed out.
    EXPECT_EQ(GR_Texture_CreateRenderTarget(2, 2, false, false, kFormatRGBA8), c);
}

TEST_F(TextureTableTest, SizesUVsPixelsAndAlphaBitmaps) {
    // 32-bit sizes: a page wider than 32767 texels keeps its width.
    const int32_t wide = GR_Texture_CreateForPage(0, nullptr, 0, 0, 40000, 128, 0, 0);
    EXPECT_EQ(GR_Texture_GetEntry(wide)->width, 40000);
    const int32_t page = GR_Texture_CreateForPage(1, nullptr, 0, 0, 128, 128, 0, 0);
    // The entry says 100 texels while the texture object is 128 wide, as when an image fills only
    // part of its texture. The UV width is the used share, 100 / 128 = 0.78125; slots outside the
    // table answer 1.
    GR_Texture_GetEntry(page)->width = 100;
    GR_Texture_GetEntry(page)->texture = Graphics::CreateTextureObject(128, 128, 0, 0, kFormatRGBA8);
    EXPECT_FLOAT_EQ(GR_Texture_GetUVWidth(page), 0.78125f);
    EXPECT_FLOAT_EQ(GR_Texture_GetUVWidth(-1), 1.0f);
    EXPECT_FLOAT_EQ(GR_Texture_GetUVHeight(123456), 1.0f);

    // A length that is not width x height x 4 is an encoded image.
    const std::vector<uint8_t> png = FileBytes("page.png");
    // Raw pixels for 64 x 64 would be 16384 bytes. The PNG's own length is passed, so the data is
    // kept as sourceData to be decoded and not taken as pixels.
    const int32_t fromFile = GR_Texture_CreateFromPixels(64, 64, png.data(), int32_t(png.size()), kFormatRGBA8, 0);
    ASSERT_GE(fromFile, 0);
    TextureObject* t = GR_Texture_GetEntry(fromFile)->texture;
    ASSERT_NE(t->sourceData, nullptr);
    EXPECT_EQ(t->width, 64);

    // Each coverage byte becomes the alpha of a white texel: 0x80 gives 0x80FFFFFF, and 0 gives
    // 0x00FFFFFF, which is still white under zero alpha.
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
    // Asking twice for the same entry has to give the same handle, not a new one for each call.
    EXPECT_EQ(GR_Texture_MakeScriptValue(&entry), handle);
    const TexturePageEntry* found = nullptr;
    int32_t foundSlot = -1;
    ASSERT_TRUE(GR_Texture_ResolveScriptValue(handle, &found, &foundSlot));
    EXPECT_EQ(found, &entry);
    EXPECT_EQ(foundSlot, slot);
    ASSERT_TRUE(GR_Texture_ResolveScriptValue(slot, &found, &foundSlot));
    // A bare slot number resolves too, but has no page entry. found still held &entry from the
    // call before, so null here shows that the resolver overwrites it.
    EXPECT_EQ(found, nullptr);
    // Forged values: an address, a handle never made, a number past the table.
    for (int64_t forged : {int64_t(reinterpret_cast<intptr_t>(&entry)), handle + 1, int64_t{5}, int64_t{-7}})
        EXPECT_FALSE(GR_Texture_ResolveScriptValue(forged, &found, &foundSlot)) << forged;
    // Starts as true, so the false expected below can only come from the call itself.
    bool known = true;
    EXPECT_EQ(GR_Texture_ResolveForPrimitive(handle + 1, &known), nullptr);
    EXPECT_FALSE(known);
    EXPECT_EQ(GR_Texture_ResolveForPrimitive(handle, &known), GR_Texture_GetEntry(slot)->texture);
    EXPECT_TRUE(known);
    // A freed run-time slot takes its handle with it.
    const int64_t slotHandle = GR_Texture_MakeSlotScriptValue(slot);
    GR_Texture_Free(slot);
    // Slots are reused, so a handle that outlived its slot would come to name whatever texture is
    // created there next.
    EXPECT_FALSE(GR_Texture_ResolveScriptValue(slotHandle, &found, &foundSlot));
}

TEST_F(TextureTableTest, PagesDecodeAtFirstBindAndAgainAfterAFlush) {
    std::vector<uint8_t> expected;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(TestGraphics_ReadPng(Test_DataPath("textures/page.png"), &expected, &w, &h));
    const int32_t slot = PageFrom(FileBytes("page.png"));
    TextureObject* t = GR_Texture_GetEntry(slot)->texture;
    EXPECT_EQ(t->width, 64);  // from the header
    // Creating the page reads only the header; no GL texture exists until the first bind.
    EXPECT_EQ(t->glTexture, kNoGLName);
    Graphics::SetTexture(0, t);
    EXPECT_TRUE(t->flags & kTexUploaded);
    EXPECT_EQ(ReadBack(t), expected);
    // Flushing drops the GL texture but not the page's encoded bytes. The next bind decodes them
    // again, so they have to outlive the first upload.
    Graphics::FlushTexture(t);
    EXPECT_EQ(t->glTexture, kNoGLName);
    Graphics::SetTexture(0, t);
    EXPECT_EQ(ReadBack(t), expected);

    const int32_t qoi = PageFrom(FileBytes("page.qoi"), 1);
    TextureObject* q = GR_Texture_GetEntry(qoi)->texture;
    Graphics::SetTexture(0, q);
    const std::vector<uint8_t> pixels = ReadBack(q);
    ASSERT_EQ(pixels.size(), 32u * 32 * 4);
    // Pixels read as 0xAABBGGRR. At (3, 5) red is 24 (0x18), green 40 (0x28) and blue 255 - 8 * 4
    // = 223 (0xDF).
    EXPECT_EQ(TestGraphics_Pixel(pixels.data(), 32, 3, 5), 0xFFDF2818u);  // x*8, y*8, 255-(x+y)*4
    Graphics::SetTexture(0, nullptr);
}

TEST_F(TextureTableTest, DataThatCannotBeSampledBindsWhiteAndSaysSoOnce) {
    // A 16-byte header, with the tag and then width 2 and height 2 in little-endian order,
    // followed by only 4 bytes of pixels.
    const std::vector<uint8_t> raw = {'R', 'A', 'W', ' ', 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    std::vector<uint8_t> astc(16, 0);
    const uint32_t astcMagic = 0x5CA1AB13u;
    memcpy(astc.data(), &astcMagic, 4);
    // In an ASTC file header these are the low bytes of width and height, so the data declares a 4
    // x 4 image and then ends with the header.
    astc[7] = 4, astc[10] = 4;
    const struct {
        std::vector<uint8_t> data;
        const char* line;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, "FAILED: Unknown texture format. 04030201"},
        {raw, "shorter than its size"},  // 2 x 2 needs 16 bytes of pixels
        {astc, "FAILED: Unknown texture format. 5ca1ab13"},  // a header without its one block
    };
    for (const auto& c : cases) {
        // One capture for each case, so the count of messages below covers this page alone.
        CaptureConsole console;
        const int32_t slot = PageFrom(c.data);
        TextureObject* t = GR_Texture_GetEntry(slot)->texture;
        Graphics::SetTexture(0, t);
        // The flush makes the second bind try the upload afresh, which is where a repeated message
        // would appear.
        Graphics::FlushTexture(t);
        Graphics::SetTexture(0, t);
        EXPECT_EQ(Graphics::BoundTexture(0), Graphics::DefaultTexture()) << c.line;
        EXPECT_FALSE(t->flags & kTexUploaded) << c.line;
        const std::string text = console.Text();
        const size_t first = text.find(c.line);
        EXPECT_NE(first, std::string::npos) << text;
        // Searches on from just after the first match. If there was none, first + 1 wraps to 0 and
        // this check passes, which leaves the failure to the line above.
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
    // Everything after the 16-byte header comes back unchanged. The second texel has alpha 128, so
    // colours multiplied by alpha on the way would show here.
    EXPECT_EQ(pixels, std::vector<uint8_t>(raw.begin() + 16, raw.end()));
    Graphics::SetTexture(0, nullptr);
}

// ---- mip maps ----

struct MipCase {
    // One case of the reference file: the size of level 0, then each smaller level as its width
    // and height with its RGBA bytes. Level 0 itself is not in the list.
    std::string name;
    int32_t w, h;
    std::vector<std::pair<std::pair<int32_t, int32_t>, std::vector<uint8_t>>> levels;
};

// Reads lines of words, where a level line belongs to the latest case line; the file therefore has
// to begin with a case, as back() needs one to exist. Lines of other kinds are skipped.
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
            // Two hex digits make one byte; a single digit left at the end is ignored.
            for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
            cases.back().levels.push_back({{w, h}, bytes});
        }
    }
    return cases;
}

// Fills an image by formula, so no picture file is needed. For example (2, 1) in channel 3 is 74 +
// 91 + 159 + 14 = 338, kept as 82. The reference levels are compared with results built from these
// bytes, so a change to the formula needs new reference data.
std::vector<uint8_t> Pattern(int32_t w, int32_t h) {
    std::vector<uint8_t> p(size_t(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) p[(size_t(y) * w + x) * 4 + c] = uint8_t((x * 37 + y * 91 + c * 53 + x * y * 7) & 255);
    return p;
}

TEST_F(TextureTableTest, MipLevelsMatchTheReference) {
    const std::vector<MipCase> cases = MipReference();
    // Without this, a missing reference file would give no cases and the loop would pass having
    // checked nothing.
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
        // The return value counts the levels below level 0. The same number of TexImage2D calls is
        // expected, so level 0 is not uploaded here.
        EXPECT_EQ(Graphics::GenerateMipMaps(nullptr, c.w, c.h, level0.data()), int32_t(c.levels.size()));
        const std::vector<GLCall> uploads = recorder.Of("TexImage2D");
        ASSERT_EQ(uploads.size(), c.levels.size()) << c.name;
        std::vector<uint8_t> previous = level0;
        int32_t w = c.w, h = c.h;
        for (size_t i = 0; i < c.levels.size(); ++i) {
            std::vector<uint8_t> next(size_t(Texture_NextMipSize(w)) * Texture_NextMipSize(h) * 4);
            // Each level is built from the one before it and not from level 0, so an error in one
            // level carries into those after it.
            Texture_BuildMipLevel(w, h, previous.data(), next.data());
            w = Texture_NextMipSize(w), h = Texture_NextMipSize(h);
            EXPECT_EQ(std::make_pair(w, h), c.levels[i].first) << c.name << " level " << i + 1;
            EXPECT_EQ(next, c.levels[i].second) << c.name << " level " << i + 1;
            // The arguments of glTexImage2D start with target, level, internal format, width and
            // height, hence indices 1, 3 and 4. Uploads start at level 1.
            EXPECT_EQ(uploads[i].args[1], double(i + 1));
            EXPECT_EQ(uploads[i].args[3], double(w));
            EXPECT_EQ(uploads[i].args[4], double(h));
            previous = next;
        }
    }
}

TEST_F(TextureTableTest, MipModeDecidesWhetherAPageIsRebuilt) {
    // The last argument asks for mip maps, which sets kTexWantsMips. Whether the levels are really
    // built is decided at bind time by the sampler state.
    const int32_t slot = PageFrom(FileBytes("page.png"), 0, 3);
    TextureObject* t = GR_Texture_GetEntry(slot)->texture;
    EXPECT_TRUE(t->flags & kTexWantsMips);
    g_RenderStates.SetSamplerState(0, kSS_MipEnable, 1);
    g_RenderStates.Flush();
    Graphics::SetTexture(0, t);
    EXPECT_TRUE(t->flags & kTexHasMips);
    // Unbinding first makes the later SetTexture a real change of texture, so the new mip mode is
    // looked at.
    Graphics::SetTexture(0, nullptr);
    g_RenderStates.SetSamplerState(0, kSS_MipEnable, 0);
    g_RenderStates.Flush();
    // Recording starts only now, so the counts cover the second bind alone: the texture with mip
    // levels is deleted and one without them is uploaded in its place.
    GLRecorder recorder;
    Graphics::SetTexture(0, t);
    EXPECT_FALSE(t->flags & kTexHasMips);
    EXPECT_EQ(recorder.Count("TexImage2D"), 1);  // level 0 only
    EXPECT_EQ(recorder.Count("DeleteTextures"), 1);
    Graphics::SetTexture(0, nullptr);
}

}  // namespace

namespace {

// ---- quad emitters ----

int32_t s_page = -1, s_qoiPage = -1, s_corruptPage = -1;
TexturePageEntry s_cropped{};  // 40 x 30 of the page, at (4, 6) of a 64 x 64 image
TexturePageEntry s_whole{};    // the QOI page, uncropped

// Adds three pages, one of them corrupt, and two page entries to the empty table. They are made
// again for each test because the base fixture frees the slots, and the entries store slot
// numbers.
class EmitterTest : public TextureTableTest {
protected:
    void SetUp() override {
        TextureTableTest::SetUp();
        s_page = PageFrom(FileBytes("page.png"), 0);
        s_qoiPage = PageFrom(FileBytes("page.qoi"), 1);
        s_corruptPage = PageFrom(FileBytes("page_corrupt.png"), 2);
        // Field order is the rectangle on the page, its place and size in the image, the size of
        // the full image, and the slot. The image's texels outside x 4 to 44 and y 6 to 36 were
        // cropped away.
        s_cropped = {10, 10, 40, 30, 4, 6, 40, 30, 64, 64, static_cast<int16_t>(s_page)};
        s_whole = {0, 0, 32, 32, 0, 0, 32, 32, 32, 32, static_cast<int16_t>(s_qoiPage)};
        GR_Draw_Reset();
        // Drops vertices left by an earlier test, which Positions() would otherwise count.
        GR_Batch_Reset();
    }
};

// Sets a 128 x 128 view and clears it to dark grey. A picture that needs another view sets it
// after this call.
void Scene() {
    GR_D3D_SetView2D(0, 0, 128, 128, 0);
    GR_D3D_SetViewAreaFromRect(0, 0, 128, 128, 0);
    GR_Draw_Clear(0xFF303030);
}

const std::vector<float> kNoVertices;

// The x, y of every vertex in the batch.
std::vector<float> Positions() {
    // A vertex is six 4-byte fields with x and y first, so the stride is 6 floats. Only vertices
    // still in the batch are seen, so the tests reset it before a draw and read before any flush.
    std::vector<float> out;
    const auto* f = reinterpret_cast<const float*>(g_Batch.vertices);
    for (int32_t i = 0; i < g_Batch.count; ++i) out.push_back(f[i * 6]), out.push_back(f[i * 6 + 1]);
    return out;
}

TEST_F(EmitterTest, RotationThresholdsAndCropClipping) {
    // The two emitters ignore small angles up to different limits: Ext's lies between 0.0005 and
    // 0.002, General's between 0.00005 and 0.0002. The scale of 100 stretches the 40-texel side to
    // 4000 units, so even a tiny tilt moves a corner measurably.
    const struct {
        const char* what;
        float angle;
        bool general;
        bool rotated;
    } cases[] = {
        {"ext 0.0005", 0.0005f, false, false},
        {"ext 0.002", 0.002f, false, true},
        {"general 0.00005", 0.00005f, true, false},
        {"general 0.0002", 0.0002f, true, true},
    };
    for (const auto& c : cases) {
        GR_Batch_Reset();
        if (c.general)
            GR_TPE_DrawGeneral(&s_cropped, ~0u, ~0u, ~0u, ~0u, 4, 6, 40, 30, 100, 100, 100, 100, c.angle, 1);
        else
            GR_TPE_DrawExt(&s_cropped, 0xFFFFFF, 0, 0, 0, 0, 100, 100, c.angle, 1);
        const std::vector<float> p = Positions();
        // Two triangles of three vertices, with x and y for each.
        ASSERT_EQ(p.size(), 12u) << c.what;
        // The top-right corner: unrotated its y equals the top-left's.
        EXPECT_EQ(p[1] != p[3], c.rotated) << c.what;
    }
    // Left 0 on an entry cropped by target x 4: the anchor moves 4 x scale
    // right and the part is 4 texels narrower.
    GR_Batch_Reset();
    EXPECT_TRUE(GR_TPE_DrawPart(&s_cropped, 0xFFFFFF, 0, 6, 20, 10, 10, 20, 2, 1, 0, 1));
    std::vector<float> p = Positions();
    ASSERT_EQ(p.size(), 12u);
    // 10 + 4 * 2 = 18, and the width is (20 - 4) * 2 = 32. The top of 6 equals the entry's own
    // offset, so nothing is cut vertically.
    EXPECT_FLOAT_EQ(p[0], 18.0f);
    EXPECT_FLOAT_EQ(p[2] - p[0], 32.0f);
    // A part wholly outside the cropped image draws nothing but counts as drawn.
    GR_Batch_Reset();
    // The part runs from (0, 0) to (4, 6), exactly where the kept texels begin, so nothing of it
    // is left.
    EXPECT_TRUE(GR_TPE_DrawPart(&s_cropped, 0xFFFFFF, 0, 0, 4, 6, 0, 0, 1, 1, 0, 1));
    EXPECT_EQ(Positions(), kNoVertices);
    EXPECT_FALSE(GR_TPE_Draw(nullptr, 0, 0));
    // A whole-texture emitter draws nothing for a page without its object; a
    // negative scale tiles nothing.
    const int32_t external = GR_Texture_CreateForPage(3, nullptr, 0, 0, 16, 16, 0, 0);
    // The page has no object and SetUp cleared the page loader, so there is nothing to draw from
    // and the answer is false.
    EXPECT_FALSE(GR_Texture_Draw(external, 0, 0));
    EXPECT_FALSE(GR_Texture_DrawTiled(s_page, true, true, 0xFFFFFF, 0, 0, 0, 0, -1, 1, 0, 0, 128, 128, 1));
    // Alpha is clamped into the byte.
    for (auto [alpha, colour] : {std::pair{1.5f, 0xFF123456u}, std::pair{-0.2f, 0x00123456u}}) {
        GR_Batch_Reset();
        GR_Texture_DrawExt(s_page, 0x123456, 0, 0, 0, 0, 1, 1, 0, alpha);
        ASSERT_EQ(g_Batch.count, 6);
        // The fourth field of the first vertex is its colour, with alpha in the top byte: 1.5
        // becomes 0xFF and -0.2 becomes 0, while the lower 24 bits stay 0x123456.
        EXPECT_EQ(reinterpret_cast<const uint32_t*>(g_Batch.vertices)[3], colour) << alpha;
    }
    GR_Batch_Reset();
}

TEST_F(EmitterTest, TiledPageEntriesAreCappedAtTinyScales) {
    Scene();
    // Sends the scene's own work before recording starts, so only the tiles are counted.
    GR_Batch_Flush();
    GLRecorder recorder;
    // 0.00011 of 32 texels over a 128-pixel view would be some 36000 x 36000 tiles.
    EXPECT_TRUE(GR_TPE_DrawTiled(&s_whole, true, true, 0xFFFFFF, 0, 0, 0, 0, 0.00011f, 0.00011f, 1));
    // The last tiles may still be in the batch; they have to be sent to be recorded.
    GR_Batch_Flush();
    double vertices = 0;
    // The third argument of glDrawArrays is the vertex count. The sum is taken over all calls
    // because the tiles may be split into several draws.
    for (const GLCall& call : recorder.Of("DrawArrays")) vertices += call.args[2];
    EXPECT_GT(vertices, 0);
    EXPECT_LE(vertices, double(kMaxTiles) * 6);
    // A scale this small on one axis is refused outright, even with 1 on the other; 0.00011 above
    // is still accepted and capped.
    EXPECT_FALSE(GR_TPE_DrawTiled(&s_whole, true, true, 0xFFFFFF, 0, 0, 0, 0, 0.00005f, 1, 1));
}

// Each picture is a lambda without captures, as the draw field is a plain function pointer; that
// is why the pages and entries are file-level variables. Each one ends with a flush so that its
// last quads reach the target before the comparison.
TEST_F(EmitterTest, Pictures) {
    const struct {
        const char* name;
        void (*draw)();
    } pictures[] = {
        {"tpe_draw_and_ext", [] {
             Scene();
             GR_TPE_Draw(&s_cropped, 2, 2);
             // 0.0005 is under the limit for Ext, so this one is drawn upright; the next is tilted
             // and, by its negative y scale, mirrored.
             GR_TPE_DrawExt(&s_cropped, 0xFFFFFF, 32, 32, 96, 32, 0.5f, 0.5f, 0.0005f, 1);
             GR_TPE_DrawExt(&s_cropped, 0x80FFFF, 32, 32, 96, 96, 0.75f, -0.5f, 0.6f, 0.8f);
             GR_Batch_Flush();
         }},
        {"tpe_part", [] {
             Scene();
             // The crop removes the first 4 columns and 6 rows, leaving 26 x 18 texels, and moves
             // the anchor from (4, 4) to (12, 16) at scale 2.
             GR_TPE_DrawPart(&s_cropped, 0xFFFFFF, 0, 0, 30, 24, 4, 4, 2, 2, 0, 1);
             // This part would reach (60, 56), past the crop's far corner at (44, 36), so it is
             // cut to 24 x 20 texels.
             GR_TPE_DrawPart(&s_cropped, 0xFFFFFF, 20, 16, 40, 40, 70, 120, 1.5f, 1.5f, 0.4f, 1);
             GR_Batch_Flush();
         }},
        {"tpe_general", [] {
             Scene();
             // The part is the full 64 x 64 image, margins included. What is kept starts at (8 + 4
             // * 2, 8 + 6 * 2) = (16, 20) and covers 80 x 60.
             GR_TPE_DrawGeneral(&s_cropped, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0, 0, 64, 64, 8, 8, 2, 2, 0, 1);
             GR_Texture_DrawGeneral(s_qoiPage, 0xFFFFFF, 0x00FFFF, 0xFF00FF, 0x808080, 8, 8, 16, 16, 70, 70, 3, 3,
                                    0.3f, 0.9f);
             GR_Batch_Flush();
         }},
        {"tpe_tiled", [] {
             Scene();
             // Replaces the scene's view with one starting at (-10, -10). Tiles are 40 x 24 and
             // offset by (5, 7), so the first column has to start at -35 and the first row at -17
             // to leave no gap.
             GR_D3D_SetView2D(-10, -10, 128, 128, 0);
             GR_D3D_SetViewAreaFromRect(-10, -10, 128, 128, 0);
             GR_TPE_DrawTiled(&s_whole, true, true, 0xFFFFFF, 0, 0, 5, 7, 1.25f, 0.75f, 1);
             GR_Batch_Flush();
         }},
        {"texture_whole", [] {
             Scene();
             GR_Texture_Draw(s_qoiPage, 0, 0);
             GR_Texture_DrawExt(s_page, 0xFFFFFF, 32, 32, 80, 40, 0.5f, 0.5f, 0.8f, 1);
             GR_Texture_DrawPart(s_page, 0x00FFFF, 0, 0, 32, 32, 40, 80, 1, 1.25f, 0, 0.7f);
             GR_Texture_DrawTiled(s_qoiPage, true, false, 0xFFFFFF, 0, 0, 3, 100, 0.5f, 0.5f, 0, 0, 128, 128, 1);
             // A negative scale tiles nothing, so this call must leave the picture as it was.
             GR_Texture_DrawTiled(s_qoiPage, true, true, 0xFFFFFF, 0, 0, 0, 0, -1, 1, 0, 0, 128, 128, 1);
             GR_Batch_Flush();
         }},
        {"corrupt_page", [] {
             Scene();
             GR_TPE_DrawExt(&s_whole, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
             // A local copy that differs from s_whole only in its page slot, so the shared entry
             // stays intact and the page's data is what sets the two draws apart.
             TexturePageEntry corrupt = s_whole;
             corrupt.page = static_cast<int16_t>(s_corruptPage);
             GR_TPE_DrawExt(&corrupt, 0xFFFFFF, 0, 0, 40, 40, 2, 2, 0, 1);
             GR_Batch_Flush();
         }},
    };
    for (const auto& p : pictures) {
        // Drawing state left by one picture must not reach the next.
        GR_Draw_Reset();
        // The comparison answers an empty string on a match and otherwise text that the failure
        // then prints.
        EXPECT_EQ(TestGraphics_CompareGolden(p.name, p.draw, 2, 128), "") << p.name;
    }
}

}  // namespace
